#include "platform/FontWarmup.h"

#include <system_error>
#include <thread>

#include <fontconfig/fontconfig.h>

namespace
{

std::thread worker;

} // namespace

void FontWarmup::Start()
{
    if (worker.joinable())
        return;
    try {
        // The configuration and the caches of every font folder, as Qt's font database asks
        // for them when the first font is used.
        worker = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: Qt reads the configuration itself when it needs it.
    }
}

void FontWarmup::Finish()
{
    if (worker.joinable())
        worker.join();
}
