#include "spi/FileHeaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

bool CheckFileHeaders(const QString &path,
                      const std::function<bool(const THeaderReader &, uint64_t fileSize)> &check)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status {
    };
    bool passed = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const THeaderReader read = [fd](uint64_t offset, void *buffer, std::size_t count) {
            auto *bytes = static_cast<char *>(buffer);
            while (count > 0) {
                const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
                if (got <= 0)
                    return false;
                bytes += got;
                count -= static_cast<std::size_t>(got);
                offset += static_cast<uint64_t>(got);
            }
            return true;
        };
        passed = check(read, static_cast<uint64_t>(status.st_size));
    }
    ::close(fd);
    return passed;
}
