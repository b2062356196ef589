/*
 * Renders a list of jobs on one or more threads and reports how they went. Workers draw job
 * indexes from a shared atomic counter, so a result slot is written by one thread alone and is
 * read for the report after the workers are done. Progress flows from renderJob's callback into
 * one atomic per job, and their sum drives a single bar. Errors are printed as they happen, while
 * the summary line or table waits for the end.
 */
#include "batch.hpp"

#include "job.hpp"
#include "os.hpp"
#include "progress.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Full scale is a peak of 1.0, so 0.5 gives "-6.0 dBFS". Silence is spelled out because the
// logarithm of zero is not finite.
std::string peakText(double peak)
{
    char text[32];
    if (peak > 0)
        std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    else
        std::snprintf(text, sizeof text, "-inf dBFS");
    return text;
}

// The speed factor is audio time over CPU time: 480000 frames at 48000 Hz are 10 s, and with 0.5 s
// of CPU that reads "20.0x". A CPU time of zero reads "inf" instead of dividing by it.
std::string summaryLine(const Job& job, const JobResult& r, const RenderOptions& o)
{
    const double audioSeconds = double(r.stats.totalFrames) / o.rate;
    char factor[32];
    if (r.stats.cpuSeconds > 0)
        std::snprintf(factor, sizeof factor, "%.1fx", audioSeconds / r.stats.cpuSeconds);
    else
        std::snprintf(factor, sizeof factor, "inf");
    char line[1024];
    std::snprintf(line, sizeof line, "%s: %.2f s of audio, %.3f s CPU, %s realtime, peak %s, %llu clipped samples",
                  isStdout(job.output) ? "standard output" : job.output.c_str(), audioSeconds, r.stats.cpuSeconds,
                  factor, peakText(r.stats.peak).c_str(), static_cast<unsigned long long>(r.stats.clipped));
    std::string text = line;
    char gainText[64];
    std::snprintf(gainText, sizeof gainText, ", gain %.1f dB%s", r.gainDb, r.gainAuto ? " (auto)" : "");
    text += gainText;
    if (r.stats.tailCut) {
        char tail[96];
        std::snprintf(tail, sizeof tail, ", still sounding when the tail ended at %g s (--tail)", o.tailSeconds);
        text += tail;
    }
    // Never the advice to do what was just done.
    if (r.stats.clipped > 0)
        text += r.gainAuto ? "; it clipped" : "; it clipped: render with --gain auto, or lower --gain";
    return text;
}

} // namespace

int runJobs(const RenderOptions& o, const std::vector<Job>& jobs)
{
    // With audio on standard output every other word goes to standard error.
    const bool audioOnStdout = std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return isStdout(j.output); });
    // Done before any worker starts, so that a reader closing its pipe surfaces as a failed write
    // with its own message.
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.stream; }))
        host_os::ignoreBrokenPipe();
    FILE* report = audioOnStdout ? stderr : stdout;

    const std::size_t count = jobs.size();
    ProgressBar bar(!o.quiet && host_os::stderrIsTerminal());
    // Sized up front: workers fill separate elements without a lock, which holds only while the
    // vector never reallocates.
    std::vector<JobResult> results(count);
    // Per job: the fraction done, in thousandths.
    std::unique_ptr<std::atomic<int>[]> fractions(new std::atomic<int>[count]);
    // An array from plain new[] may hold indeterminate values, and the first drawing sums all of
    // them.
    for (std::size_t i = 0; i < count; ++i)
        fractions[i] = 0;
    std::atomic<std::size_t> nextJob{0}, finished{0};
    std::mutex messageLock;
    // Summed and drawn under one lock, so that a worker's older sum is never
    // drawn after a newer one: the bar only moves forward.
    std::mutex progressLock;

    // The mean over all jobs: four jobs at 1000, 500, 0 and 0 thousandths give 1.5 / 4 = 0.375.
    // Only a worker holding a job calls this, so count is not zero here.
    auto showBatch = [&]() {
        std::lock_guard<std::mutex> hold(progressLock);
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += fractions[i] / 1000.0;
        const std::string label =
            count > 1 ? std::to_string(finished.load()) + "/" + std::to_string(count) + " files" : std::string();
        bar.update(sum / double(count), label);
    };

    auto worker = [&]() {
        for (;;) {
            // The atomic increment hands out each index once; with three jobs, a draw of 3 or more
            // ends that worker.
            const std::size_t i = nextJob++;
            if (i >= count)
                return;
            // The index is captured by value, the shared state by reference.
            Progress progress = [&, i](std::uint64_t done, std::uint64_t total) {
                // Multiplied before the integer division: 12345 of 48000 frames gives 257. An
                // empty total counts as complete.
                const int f = total ? int(done * 1000 / total) : 1000;
                // Redraws only when the thousandth changes, which keeps frequent callbacks off the
                // lock.
                if (f == fractions[i])
                    return;
                fractions[i] = f;
                showBatch();
            };
            results[i] = renderJob(jobs[i], o, progress);
            // Set for failed jobs too, so the bar still reaches its end.
            fractions[i] = 1000;
            ++finished;
            if (!results[i].ok) {
                std::lock_guard<std::mutex> hold(messageLock);
                bar.finish();
                std::fprintf(stderr, "vorlan-render: %s\n", results[i].error.c_str());
            }
            showBatch();
        }
    };
    const int threads = int(std::min<std::size_t>(std::size_t(o.jobs), count));
    // A single job, or an empty list, runs on the calling thread.
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        // Each thread gets a copy of the lambda, but its reference captures still point at the
        // same counters.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(worker);
        // Joining makes every result visible here and keeps the captured locals alive until the
        // last worker has left.
        for (std::thread& t : pool)
            t.join();
    }
    bar.finish();

    std::size_t failed = 0;
    for (const JobResult& r : results)
        failed += r.ok ? 0 : 1;
    // A lone failure adds nothing here, its error being on standard error already, even under
    // quiet.
    if (!o.quiet && count == 1 && results[0].ok) {
        std::fprintf(report, "%s\n", summaryLine(jobs[0], results[0], o).c_str());
    } else if (!o.quiet && count > 1) {
        // Starts at the length of the "file" heading and widens to the longest output name.
        std::size_t width = 4;
        for (const Job& j : jobs)
            width = std::max(width, j.output.size());
        std::fprintf(report, "%-*s %10s %8s %10s %8s %8s  %s\n", int(width), "file", "audio s", "CPU s", "peak dBFS",
                     "gain dB", "clipped", "result");
        for (std::size_t i = 0; i < count; ++i) {
            const JobResult& r = results[i];
            if (!r.ok) {
                std::fprintf(report, "%-*s %10s %8s %10s %8s %8s  failed\n", int(width), jobs[i].output.c_str(), "-",
                             "-", "-", "-", "-");
                continue;
            }
            // Negative infinity prints as "-inf" and keeps the numeric column's width.
            const double peakDb = r.stats.peak > 0 ? 20.0 * std::log10(r.stats.peak) : -INFINITY;
            std::fprintf(report, "%-*s %10.2f %8.3f %10.1f %8.1f %8llu  %s\n", int(width), jobs[i].output.c_str(),
                         double(r.stats.totalFrames) / o.rate, r.stats.cpuSeconds, peakDb, r.gainDb,
                         static_cast<unsigned long long>(r.stats.clipped),
                         !r.stats.clipped ? "ok" : r.gainAuto ? "clipped" : "clipped: try --gain auto");
        }
        std::fprintf(report, "%zu files: %zu rendered, %zu failed\n", count, count - failed, failed);
    }
    std::fflush(report);
    // One failed job is enough for 2; an empty list returns 0.
    return failed ? 2 : 0;
}
