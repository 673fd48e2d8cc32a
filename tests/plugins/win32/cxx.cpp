/*
 * The rows made by C++ code that throws and catches exceptions inside the plug-in: the end of
 * the rows is an exception the loop catches, so not one picture comes out unless unwinding works
 * in the loaded DLL; no exception leaves it. A static object's constructor must have run too.
 */
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "winspi.h"

namespace
{
struct EndOfRows {
    unsigned rowCount;
};

class Started
{
  public:
    Started() : name_("rows by C++") {}
    bool Ready() const { return name_ == "rows by C++"; }

  private:
    std::string name_;
};

const Started started;

class RowReader
{
  public:
    explicit RowReader(const ppm_picture &picture) : picture_(picture) {}

    // The next row from the top; throws EndOfRows after the last.
    unsigned Next()
    {
        if (next_ == picture_.height)
            throw EndOfRows{next_};
        return next_++;
    }

  private:
    const ppm_picture &picture_;
    unsigned next_ = 0;
};

void FillRows(const ppm_picture &picture, unsigned char *bits)
{
    if (!started.Ready())
        throw std::logic_error("static objects were not constructed");
    std::vector<unsigned char> dib(picture.bits_size);
    RowReader reader(picture);
    try {
        for (;;)
            ppm_dib_row(&picture, reader.Next(), dib.data());
    } catch (const EndOfRows &end) {
        if (end.rowCount != picture.height)
            throw std::runtime_error("rows missing");
    }
    std::memcpy(bits, dib.data(), dib.size());
}
} // namespace

extern "C" int fill_bits(const ppm_picture *picture, unsigned char *bits, SPI_PROGRESS_W32 progress,
                         LONG data)
{
    (void)progress, (void)data;
    try {
        FillRows(*picture, bits);
        return SPI_SUCCESS;
    } catch (const std::bad_alloc &) {
        return SPI_NO_MEMORY;
    } catch (...) {
        return SPI_INTERNAL_ERROR;
    }
}
