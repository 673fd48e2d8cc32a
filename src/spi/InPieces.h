#pragma once

// Copies of tens of megabytes cut into pieces that run side by side: one such copy is bound by
// what one core moves, and the caller waits for it.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace InPieces
{

// How many pieces a copy of this many bytes is cut into: one below 16 MiB, at most four.
inline std::size_t For(std::size_t bytes)
{
    constexpr std::size_t kPieceMinimum = std::size_t(8) << 20;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(bytes / kPieceMinimum, 1, std::min<std::size_t>(4, cores));
}

// Runs work(first, last) over [0, count) cut into `pieces` ranges, the first on the caller's
// thread and the others on threads of their own (on the caller's, one after the other, when no
// thread can be started). True when every range's work returned true.
template <class Work> bool Run(std::size_t count, std::size_t pieces, const Work &work)
{
    pieces = std::clamp<std::size_t>(pieces, 1, std::max<std::size_t>(count, 1));
    std::vector<char> done(pieces, 0);
    const auto range = [&](std::size_t piece) {
        done[piece] = work(count * piece / pieces, count * (piece + 1) / pieces) ? 1 : 0;
    };
    std::vector<std::thread> helpers;
    std::size_t started = 1;
    for (; started < pieces; ++started) {
        try {
            helpers.emplace_back(range, started);
        } catch (const std::system_error &) {
            break;
        }
    }
    range(0);
    for (std::size_t piece = started; piece < pieces; ++piece)
        range(piece);
    for (std::thread &helper : helpers)
        helper.join();
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

} // namespace InPieces
