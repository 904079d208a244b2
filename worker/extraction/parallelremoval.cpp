#include "parallelremoval.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace velmor {
namespace extraction {

namespace {

// Below this many files per thread a thread costs more than it saves.
constexpr std::size_t kFilesPerThread = 64;

void removeOne(Removal &removal)
{
    platform::FileIdentity standing;
    removal.removed = platform::identityOfName(*removal.folder, removal.name.c_str(), &standing)
                      && standing == removal.identity
                      && platform::removeFileIn(*removal.folder, removal.name.c_str());
}

} // namespace

void removeFiles(std::vector<Removal> &removals, int threads)
{
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                     removals.size() / kFilesPerThread + 1);
    std::atomic<std::size_t> next{0};
    const auto work = [&removals, &next] {
        for (std::size_t i = next++; i < removals.size(); i = next++)
            removeOne(removals[i]);
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // no more threads: those running, this one among them, do the rest
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace extraction
} // namespace velmor
