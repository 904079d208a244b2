#include "entrypool.h"

#include "nameclash.h"

#include "platform/folder.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmor {
namespace extraction {

namespace {

// An entry goes first when it is at least this big and more than one
// kShareParts-th of a thread's share of the bytes: taken late, it could
// keep one thread busy long after the others are done.
constexpr std::uint64_t kBigEntryFloor = 1024 * 1024;
constexpr std::uint64_t kShareParts = 32;

struct Plan
{
    std::vector<UnzipResult> records;  // UnzipGetItem's code for each entry
    std::vector<std::int32_t> order;   // the entries whose record reads, in the order they are taken
    bool sequential = false;
};

Plan planEntries(UnzipHandle zip, std::int32_t count, int threads)
{
    Plan plan;
    plan.records.assign(static_cast<std::size_t>(count), UZR_OK);
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count), 0);
    std::uint64_t total = 0;
    NameClashes clashes;
    UnzipEntry entry;
    for (std::int32_t i = 0; i < count; ++i) {
        plan.records[i] = UnzipGetItem(zip, i, &entry);
        if (plan.records[i] != UZR_OK)
            continue;
        const std::u16string path(entry.path);
        clashes.add(path, (entry.attributes & kUnzipAttributeDirectory) != 0 || platform::endsInFolder(path));
        sizes[i] = entry.size;
        total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
        plan.order.push_back(i);
    }
    plan.sequential = clashes.found() || plan.order.size() < 2;

    const std::uint64_t big = std::max(kBigEntryFloor, total / (static_cast<std::uint64_t>(threads) * kShareParts));
    const auto firstSmall = std::stable_partition(plan.order.begin(), plan.order.end(),
                                                  [&](std::int32_t i) { return sizes[i] >= big; });
    std::stable_sort(plan.order.begin(), firstSmall,
                     [&](std::int32_t a, std::int32_t b) { return sizes[a] > sizes[b]; });
    return plan;
}

// The entries still to take and those finished, shared by the threads.
class EntryQueue
{
public:
    EntryQueue(Plan plan, const EntryWork &work)
        : m_plan(std::move(plan)), m_work(work), m_results(m_plan.records.size(), UZR_OK),
          m_finished(m_plan.records.size(), 0)
    {
        // An entry whose record cannot be read has nothing to do.
        for (std::size_t i = 0; i < m_plan.records.size(); ++i)
            m_finished[i] = m_plan.records[i] != UZR_OK;
    }

    int entriesToTake() const { return static_cast<int>(m_plan.order.size()); }

    // Takes and unpacks entries through zip until none is left to take;
    // afterEach (may be empty) runs after each.
    void work(UnzipHandle zip, const std::function<void()> &afterEach)
    {
        UnzipEntry entry;
        for (;;) {
            std::int32_t index = 0;
            {
                const std::lock_guard<std::mutex> hold(m_mutex);
                if (m_next == m_plan.order.size())
                    return;
                index = m_plan.order[m_next++];
            }
            UnzipResult result = UnzipGetItem(zip, index, &entry);
            if (result == UZR_OK)
                result = m_work(zip, index, entry);
            {
                const std::lock_guard<std::mutex> hold(m_mutex);
                m_results[index] = result;
                m_finished[index] = 1;
            }
            m_oneFinished.notify_one();
            if (afterEach)
                afterEach();
        }
    }

    // Calls done for the entries finished since the last call, in entry
    // order, up to the first that is not; with wait, until every entry is
    // done. Only the calling thread reports.
    void report(const EntryDone &done, bool wait)
    {
        const std::size_t count = m_results.size();
        while (m_reported < count) {
            m_ready.clear();
            {
                std::unique_lock<std::mutex> hold(m_mutex);
                if (wait)
                    m_oneFinished.wait(hold, [this] { return m_finished[m_reported] != 0; });
                for (; m_reported < count && m_finished[m_reported]; ++m_reported)
                    m_ready.emplace_back(static_cast<std::int32_t>(m_reported), m_results[m_reported]);
            }
            for (const auto &[index, result] : m_ready)
                done(index, m_plan.records[index], result);
            if (!wait)
                return;
        }
    }

private:
    const Plan m_plan;
    const EntryWork &m_work;

    std::mutex m_mutex;
    std::condition_variable m_oneFinished;
    std::size_t m_next = 0; // in m_plan.order
    std::vector<UnzipResult> m_results;
    std::vector<char> m_finished;

    // The calling thread's own.
    std::size_t m_reported = 0;
    std::vector<std::pair<std::int32_t, UnzipResult>> m_ready;
};

void unpackOneAfterTheOther(UnzipHandle zip, std::int32_t count, const EntryWork &work, const EntryDone &done)
{
    UnzipEntry entry;
    for (std::int32_t i = 0; i < count; ++i) {
        const UnzipResult record = UnzipGetItem(zip, i, &entry);
        const UnzipResult result = record == UZR_OK ? work(zip, i, entry) : UZR_OK;
        done(i, record, result);
    }
}

} // namespace

int defaultEntryThreads()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(processors, 1u, static_cast<unsigned>(kMaxEntryThreads)));
}

void unpackEntries(UnzipHandle zip, int threads, const EntryWork &work, const EntryDone &done)
{
    UnzipEntry entry;
    if (UnzipGetItem(zip, -1, &entry) != UZR_OK)
        return;
    const std::int32_t count = entry.number;
    if (threads <= 1 || count < 2) {
        unpackOneAfterTheOther(zip, count, work, done);
        return;
    }
    // The plan costs a few bytes per entry; without them, one thread does.
    std::unique_ptr<EntryQueue> shared;
    try {
        Plan plan = planEntries(zip, count, threads);
        if (!plan.sequential)
            shared = std::make_unique<EntryQueue>(std::move(plan), work);
    } catch (const std::bad_alloc &) {
    }
    if (!shared) {
        unpackOneAfterTheOther(zip, count, work, done);
        return;
    }
    EntryQueue &queue = *shared;
    const int helpers = std::min(threads, queue.entriesToTake()) - 1;

    // A helper that cannot be had (no memory, no thread) leaves its share
    // to the others.
    std::vector<UnzipHandle> handles;
    std::vector<std::thread> pool;
    for (int t = 0; t < helpers; ++t) {
        const UnzipHandle again = UnzipOpenAgain(zip);
        if (again == nullptr)
            break;
        try {
            pool.emplace_back([&queue, again] { queue.work(again, nullptr); });
        } catch (const std::system_error &) {
            UnzipClose(again);
            break;
        }
        handles.push_back(again);
    }
    queue.work(zip, [&] { queue.report(done, false); });
    queue.report(done, true);
    for (std::thread &thread : pool)
        thread.join();
    for (UnzipHandle handle : handles)
        UnzipClose(handle);
}

} // namespace extraction
} // namespace velmor
