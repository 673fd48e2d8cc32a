// The main of every X11 test program: an Xvfb of its own (found with -displayfd), Qt's xcb
// platform on it, then the tests, or one child role when started with --child.

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include "X11Test.h"

namespace testing_support
{
std::map<std::string, ChildMain> &childModes();
}

namespace
{

// Starts Xvfb and returns its process id, with DISPLAY set; -1 when it does not come up.
pid_t startXvfb()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const std::string fd = std::to_string(pipeEnds[1]);
    const std::string screen = std::to_string(testing_support::kX11ScreenWidth) + "x" +
                               std::to_string(testing_support::kX11ScreenHeight) + "x24";
    std::vector<const char *> arguments = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                           screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
    // Like a server over a remote connection, which shares no memory with its clients.
    if (getenv("ZAF_TEST_X_WITHOUT_MIT_SHM"))
        arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
    arguments.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        execvp("Xvfb", const_cast<char *const *>(arguments.data()));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string number;
    pollfd waiting{pipeEnds[0], POLLIN, 0};
    char c = 0;
    while (poll(&waiting, 1, 10000) > 0 && read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeEnds[0]);
    if (number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The session's desktop is the bare X server here, whatever the outer session is.
    for (const char *name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "WAYLAND_DISPLAY"})
        unsetenv(name);
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        QApplication app(argc, argv);
        auto &modes = testing_support::childModes();
        auto mode = modes.find(argv[2]);
        if (mode == modes.end())
            return 2;
        return mode->second(QApplication::arguments().mid(3));
    }
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const pid_t xvfb = startXvfb();
    if (xvfb < 0) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return result;
}
