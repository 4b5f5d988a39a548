/*
 * Turns a batch's options into a list of jobs, has them rendered and accounts for each result. The
 * jobs come from a manifest's tracks or from the walk over the inputs, and those whose output is
 * already finished are marked before anything starts. RunJobs then changes the jobs' states in
 * place, while two callbacks read them: one counts and reports each job that ends, the other
 * refreshes the progress. ListBatch takes the same walk but stops at the list of names.
 */
#include "host/cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/cli/batch_job.h"
#include "host/cli/exit_codes.h"
#include "host/cli/progress.h"
#include "host/cli/report.h"
#include "host/thread_budget.h"

namespace orvel {

using namespace batch;

namespace {

// The index set here makes the child's start leave out --output and the input, since the child
// reads both from its manifest entry. The state stays Pending, so the job can still be skipped or
// started.
std::vector<Job> JobsOfTracks(const BatchOptions& o) {
    std::vector<Job> jobs;
    for (const BatchTrack& track : o.tracks) {
        Job job;
        job.input = track.input;
        job.output = track.output;
        job.index = track.index;
        job.arguments = track.arguments;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The job's record for the report: the child's own, or made here for a job that never ran to
// its end (skipped, failed to start, killed).
std::string RecordOf(const Job& job) {
    // The child's line was cut at its newline when it was read, so a record without an index gets
    // one back here.
    if (!job.record.empty())
        return job.index ? WithIndex(job.record, *job.index) : job.record + "\n";
    TaskReport r;
    r.index = job.index;
    r.input = job.input;
    r.output = job.output;
    r.status = job.state == State::Exists    ? "skipped"
               : job.state == State::Written ? "done"
                                             : "failed";
    // A job's failure is Lasting by default, even for one that was skipped, so it counts only when
    // the state is Failed.
    r.exit = job.state == State::Failed ? ExitCode(job.failure) : kExitDone;
    r.error = job.state == State::Failed ? job.message : "";
    r.warnings = job.notes;
    r.frames = job.done;
    r.elapsed = job.seconds;
    return ReportLine(r);
}

}  // namespace

Result<std::vector<BatchTrack>> ListBatch(const BatchOptions& o) {
    int notMedia = 0;
    Result<std::vector<Job>> jobs =
        JobsOfInputs(o, FormatOf(o), o.outFolder.empty() ? "." : o.outFolder, notMedia, false);
    if (!jobs) return jobs.error();
    std::vector<BatchTrack> tracks;
    for (const Job& job : *jobs) {
        // A job that has already failed at this point is a folder that could not be read; the
        // first one ends the whole listing.
        if (job.state == State::Failed) return Fail(job.message);
        tracks.push_back({tracks.size(), job.input, job.output, {}});
    }
    return tracks;
}

Status RunBatch(const BatchOptions& o, const std::atomic<bool>& cancel) {
    const std::string format = FormatOf(o);
    const bool manifest = !o.tracks.empty();
    const std::string folder = o.outFolder.empty() ? "." : o.outFolder;
    std::optional<ProgressTarget> target;
    if (!o.progress.empty()) {
        // Parsed before the inputs are walked, so a bad value is refused before the output folder
        // is made.
        Result<ProgressTarget> parsed = ParseProgressTarget(o.progress);
        if (!parsed) return parsed.error();
        target = *parsed;
    }
    int notMedia = 0;
    Result<std::vector<Job>> made =
        manifest ? JobsOfTracks(o) : JobsOfInputs(o, format, folder, notMedia);
    if (!made) return made.error();
    std::vector<Job>& jobs = *made;
    // The batch's own records, of all its renders; its children write none.
    std::unique_ptr<ProgressFeed> feed;
    if (target) {
        Result<std::unique_ptr<ProgressFeed>> opened = ProgressFeed::Open(*target);
        if (!opened) return opened.error();
        feed = std::move(*opened);
    }

    size_t exists = 0;
    for (Job& job : jobs) {
        // Only Pending jobs are tested, so a folder that failed in the walk stays a failure. A
        // manifest skips finished outputs even without skipExisting.
        if (job.state == State::Pending && (o.skipExisting || manifest) &&
            FinishedOutput(job.output)) {
            job.state = State::Exists;
            ++exists;
        }
    }
    Status reportError;
    // After the first failed write no more records are tried; the renders go on, and the error is
    // kept for the end.
    auto record = [&](const Job& job) {
        if (o.report && reportError) reportError = WriteReportLine(RecordOf(job), o.reportFile);
    };
    for (const Job& job : jobs)
        if (job.state == State::Exists) record(job);
    // Folders that failed in the walk are counted too, because they are reported as finished like
    // any other job.
    const size_t count = static_cast<size_t>(std::count_if(
        jobs.begin(), jobs.end(), [](const Job& j) { return j.state != State::Exists; }));
    // Each render already keeps several threads busy: half the budget renders at once, and the
    // renders running together share it.
    const int budget = BudgetFor(ReadCpuLimits(), o.threads).threads;
    // A budget of 8 gives 4 renders at once; a budget of 1 would give 0, hence the minimum of 1.
    const int jobsAtOnce = o.jobs > 0 ? o.jobs : std::max(1, budget / 2);
    BatchOptions given = o;
    // The budget is shared among the renders that can really run together: with 2 files and room
    // for 4, it is split for 2. The inner maximum keeps the divisor at 1 when nothing is left to
    // render.
    given.renderArguments.push_back(
        "--threads=" + std::to_string(ShareOf(budget, static_cast<int>(std::min<size_t>(
                                                          std::max<size_t>(count, 1),
                                                          static_cast<size_t>(jobsAtOnce))))));

    // JSON records on standard error stand for the redrawn line.
    Display display(isatty(STDERR_FILENO) != 0 && !(target && target->file.empty()), o.quiet,
                    count);
    if (exists > 0)
        display.Say(Plural(exists, "output exists", "outputs exist") + " already; skipped" +
                    (manifest ? "" : " (--skip-existing)"));
    if (!o.quiet && count > 0)
        display.Say("rendering " + Plural(count, "file", "files") + (manifest ? " of " : " into ") +
                    (manifest ? o.manifest : folder) + ", " +
                    std::to_string(std::min<size_t>(count, static_cast<size_t>(jobsAtOnce))) +
                    " at a time");
    size_t finished = 0;
    auto report = [&](const Job& job) {
        ++finished;
        // Two 20-digit numbers, the four other characters and the terminator take 45 bytes, so any
        // counts fit.
        char place[48];
        std::snprintf(place, sizeof place, "[%zu/%zu] ", finished, count);
        if (job.state == State::Written)
            display.Say(std::string(place) + "wrote " + job.output + " (in " +
                        DurationText(job.seconds) + ")");
        else if (job.state == State::Failed && !o.quiet)
            display.Failure(std::string(place) + "failed: " + job.message);
        for (const std::string& note : job.notes) display.Say(job.input + ": " + note);
        record(job);
    };
    // RunJobs passes over jobs that are not Pending, so these would go unreported. After RunJobs
    // this loop would report its failures a second time.
    for (const Job& job : jobs)
        if (job.state == State::Failed) report(job);  // folders that could not be read
    auto show = [&] {
        display.Update(jobs, finished);
        if (feed) feed->Update(BatchProgress(jobs, finished, count, feed->Elapsed()));
    };
    Status status =
        RunJobs(jobs, given, static_cast<size_t>(jobsAtOnce), display, show, report, cancel);
    // RunJobs also succeeds when cancelled; it is Summarise that turns an interruption or failed
    // files into an error.
    if (status)
        status = Summarise(jobs, o, (manifest ? "from " + o.manifest : "into " + folder), count,
                           exists, notMedia, display, cancel);
    // The end is told however the batch ended: a script waits for it.
    if (feed)
        if (Status s = feed->Finish(BatchProgress(jobs, finished, count, feed->Elapsed())); !s)
            display.Failure("warning: " + s.message());
    // The batch's own error comes first; a failed report write is returned only when everything
    // else went well.
    return status ? reportError : status;
}

}  // namespace orvel
