/* xanswer-probe: launches a viewer under an X server with no window manager (Xvfb), waits until its
 * window named NAME shows a picture (the middle row holds at least 32 colours), then at once gives
 * that window the focus, sends KEY through XTest and times how long the window takes to answer:
 * for Escape until the window is unmapped, for any other key until its middle row changes. This is
 * the wait a user has who presses a key as soon as the picture is there.
 * With -r FILE (after a key other than Escape), the probe then waits two seconds, makes FILE (a
 * new file in the shown folder, removed at the end), and from then on for 2.5 s steps back and
 * forth (Left, Right, ...), each key sent once the previous answer has settled, timing each
 * answer. The worst answer to a key sent 0.9–1.5 s after FILE was made shows how long the window
 * stays deaf while the folder watcher's refresh runs (it comes a quiet second after the change).
 * Build: cc -O2 -o xanswer-probe xanswer-probe.c -lX11 -lXtst
 * Usage: xanswer-probe -n NAME [-k KEYSYM] [-t TIMEOUT_MS] [-r FILE] -- CMD ARG...
 * Prints: pic_ms=... answer_ms=... (-1 when nothing was seen in time), and with -r
 * refresh_worst_ms=... refresh_median_ms=... refresh_keys=... */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

static int compare(const void *a, const void *b)
{
    unsigned long x = *(const unsigned long *)a, y = *(const unsigned long *)b;
    return x < y ? -1 : x > y;
}

static int compare_doubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* The distinct colours of the window's middle row and a hash of it; -1 when it cannot be read. */
static int middle_row(Display *d, Window w, unsigned long *hash)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width <= 0)
        return -1;
    XImage *image = XGetImage(d, w, 0, a.height / 2, (unsigned)a.width, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    unsigned long *pixels = malloc(sizeof *pixels * (size_t)a.width);
    unsigned long h = 1469598103934665603UL;
    for (int x = 0; x < a.width; x++) {
        pixels[x] = XGetPixel(image, x, 0);
        h = (h ^ pixels[x]) * 1099511628211UL;
    }
    XDestroyImage(image);
    *hash = h ^ ((unsigned long)a.width << 32 ^ (unsigned long)a.height);
    qsort(pixels, (size_t)a.width, sizeof *pixels, compare);
    int colours = 1;
    for (int x = 1; x < a.width; x++)
        colours += pixels[x] != pixels[x - 1];
    free(pixels);
    return colours;
}

/* Waits until the middle row has stayed the same for 30 ms (at most 2 s); its hash then. */
static unsigned long settled_row(Display *d, Window w)
{
    unsigned long last = 0, hash = 0;
    double since = now_ms(), start = since;
    middle_row(d, w, &last);
    while (now_ms() - since < 30 && now_ms() - start < 2000) {
        usleep(1000);
        if (middle_row(d, w, &hash) >= 0 && hash != last) {
            last = hash;
            since = now_ms();
        }
    }
    return last;
}

/* Sends a key to w and times until its middle row changes from before; -1 after 2 s. */
static double key_answer(Display *d, Window w, KeyCode code, unsigned long before)
{
    unsigned long hash = before;
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    double sent = now_ms();
    while (now_ms() - sent < 2000) {
        if (middle_row(d, w, &hash) >= 0 && hash != before)
            return now_ms() - sent;
        usleep(500);
    }
    return -1;
}

/* Makes file, then steps back and forth for 2.5 s, printing the worst and the median answer. */
static int time_refresh(Display *d, Window w, const char *file)
{
    KeyCode keys[2] = {XKeysymToKeycode(d, XStringToKeysym("Left")),
                       XKeysymToKeycode(d, XStringToKeysym("Right"))};
    double answers[512], window[512];
    int count = 0, inWindow = 0, failed = 0;
    usleep(2000 * 1000);
    unsigned long before = settled_row(d, w);
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    close(fd);
    double made = now_ms();
    while (now_ms() - made < 2500 && count < 512) {
        double sent = now_ms() - made;
        double answer = key_answer(d, w, keys[count % 2], before);
        if (answer < 0)
            failed = 1;
        answers[count++] = answer;
        if (sent >= 900 && sent <= 1500)
            window[inWindow++] = answer;
        before = settled_row(d, w);
    }
    unlink(file);
    qsort(answers, (size_t)count, sizeof *answers, compare_doubles);
    qsort(window, (size_t)inWindow, sizeof *window, compare_doubles);
    printf(" refresh_worst_ms=%.1f refresh_median_ms=%.1f refresh_keys=%d",
           failed || !inWindow ? -1 : window[inWindow - 1], count ? answers[count / 2] : -1, count);
    return failed;
}

static int named(Display *d, Window w, const char *name)
{
    char *text = NULL;
    int match = 0;
    if (XFetchName(d, w, &text) && text) {
        match = strncmp(text, name, strlen(name)) == 0;
        XFree(text);
    }
    return match;
}

int main(int argc, char **argv)
{
    const char *name = "", *key = "Escape", *refresh = NULL;
    double timeout = 20000;
    int option;
    while ((option = getopt(argc, argv, "n:k:t:r:")) != -1) {
        if (option == 'n')
            name = optarg;
        else if (option == 'k')
            key = optarg;
        else if (option == 't')
            timeout = atof(optarg);
        else if (option == 'r')
            refresh = optarg;
        else
            return 2;
    }
    if (optind >= argc)
        return 2;
    Display *d = XOpenDisplay(NULL);
    if (!d)
        return 2;
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    const int escape = strcmp(key, "Escape") == 0;
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));

    double start = now_ms(), shown = -1, answered = -1;
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[optind], argv + optind);
        _exit(127);
    }
    Window window = 0;
    unsigned long before = 0;
    int unmapped = 0;
    while (now_ms() - start < timeout) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify && event.xmap.event == root &&
                !event.xmap.override_redirect && named(d, event.xmap.window, name))
                window = event.xmap.window;
            if (event.type == UnmapNotify && window && event.xunmap.window == window)
                unmapped = 1;
        }
        if (window && shown < 0) {
            if (middle_row(d, window, &before) >= 32) {
                shown = now_ms();
                XSetInputFocus(d, window, RevertToParent, CurrentTime);
                XTestFakeKeyEvent(d, code, True, 0);
                XTestFakeKeyEvent(d, code, False, 0);
                XFlush(d);
            }
        } else if (shown >= 0) {
            unsigned long hash = before;
            if (escape ? unmapped : middle_row(d, window, &hash) >= 0 && hash != before) {
                answered = now_ms();
                break;
            }
            if (escape)
                XSync(d, False);
        }
        usleep(500);
    }
    printf("pic_ms=%.1f answer_ms=%.1f", shown < 0 ? -1 : shown - start,
           answered < 0 ? -1 : answered - shown);
    int failed = answered < 0;
    if (refresh && !escape && answered >= 0)
        failed |= time_refresh(d, window, refresh);
    printf("\n");
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    XCloseDisplay(d);
    return failed;
}
