// A batch's inputs and outputs: which files are media, the walk of the folders named, the
// outputs' names by the batch's rules, and the output folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "engine/text.h"
#include "host/av_owners.h"
#include "host/cli/batch_job.h"
#include "host/io_failure.h"
#include "host/output/formats.h"
#include "host/output/sink.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvel {

namespace batch {

std::string Lower(std::string s) {
    return Lowered(std::move(s));
}

std::string FormatOf(const BatchOptions& o) {
    std::string format = Lower(o.format);
    if (format.starts_with('.')) format.erase(0, 1);
    return format;
}

bool IdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

namespace {

std::string ExtensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : Lower(name.substr(dot + 1));
}

// Extensions of sound and of video that carries sound: always inputs, so that a broken one is
// reported rather than passed over.
const std::set<std::string> kMediaExtensions = {
    "aac",  "ac3",  "aif",  "aifc", "aiff", "alac", "amr", "ape",  "au",   "caf",  "dts", "eac3",
    "flac", "m4a",  "m4b",  "mka",  "mp2",  "mp3",  "mpc", "oga",  "ogg",  "opus", "tta", "w64",
    "wav",  "wave", "weba", "wma",  "wv",   "3gp",  "avi", "flv",  "m2ts", "m4v",  "mkv", "mov",
    "mp4",  "mpeg", "mpg",  "mts",  "ogv",  "ts",   "vob", "webm", "wmv"};
// What a music folder holds besides music: never inputs, never failures.
const std::set<std::string> kOtherExtensions = {
    "bmp", "gif", "heic", "ico",  "jpeg", "jpg", "png",  "svg", "tif",  "tiff",    "webp",
    "cue", "log", "m3u",  "m3u8", "md5",  "nfo", "pls",  "sfv", "txt",  "xspf",    "accurip",
    "ffp", "lrc", "md",   "pdf",  "rtf",  "doc", "docx", "htm", "html", "json",    "xml",
    "ini", "db",  "url",  "7z",   "gz",   "rar", "tar",  "xz",  "zip",  "torrent", "ds_store"};

bool HasAudioStream(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputPtr input(raw);
    auto anyAudio = [&] {
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
        return false;
    };
    // Formats without a header find their streams only by reading a little.
    return anyAudio() || (avformat_find_stream_info(input.get(), nullptr) >= 0 && anyAudio());
}

// The inputs of a folder, sorted by name within each folder, walked depth first; hidden names,
// the output folder and folders already seen (through a link) are left out.
struct FolderWalk {
    const std::string& root;
    FileId outFolder{};
    bool haveOut = false;
    std::vector<Job>& jobs;
    std::set<FileId>& seenFolders;
    int media = 0, others = 0;

    void Walk(const std::string& folder, const std::string& relative) {
        std::error_code error;
        // Folders and regular files only: opening a named pipe or a device to see whether it
        // is music could wait for ever.
        enum class Kind { Folder, File, Other };
        std::vector<std::pair<std::string, Kind>> entries;
        fs::directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code kindError;
            entries.emplace_back(name, it->is_directory(kindError)      ? Kind::Folder
                                       : it->is_regular_file(kindError) ? Kind::File
                                                                        : Kind::Other);
        }
        if (error) {
            Job failed;
            failed.input = folder;
            failed.state = State::Failed;
            failed.message = folder + ": cannot read the folder: " + error.message();
            jobs.push_back(std::move(failed));
            return;
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, kind] : entries) {
            if (kind == Kind::Other) continue;
            const std::string path = Joined(folder, name);
            const std::string below = relative.empty() ? name : relative + "/" + name;
            if (kind == Kind::Folder) {
                FileId id{};
                if (!IdOf(path, id) || (haveOut && id == outFolder) ||
                    !seenFolders.insert(id).second)
                    continue;
                Walk(path, below);
            } else if (IsMediaFile(path, name)) {
                Job job;
                job.input = path;
                job.relative = below;
                jobs.push_back(std::move(job));
                ++media;
            } else {
                ++others;
            }
        }
    }
};

// Names each pending job's output by the batch's rules (OutputNames).
void NameOutputs(std::vector<Job>& jobs, const std::string& folder, const std::string& format,
                 OutputKind kind) {
    std::vector<std::string> relatives;
    for (const Job& job : jobs)
        if (job.state == State::Pending) relatives.push_back(job.relative);
    const std::vector<std::string> names = OutputNames(relatives, folder, format, kind);
    size_t next = 0;
    for (Job& job : jobs)
        if (job.state == State::Pending) job.output = names[next++];
}

// The options first: nothing is made or read while they are wrong. Returns the row of the
// outputs' format.
Result<const OutputFormat*> CheckOptions(const BatchOptions& o, const std::string& format,
                                         const std::string& folder) {
    const bool plainName = !format.empty() && std::all_of(format.begin(), format.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
    Result<const OutputFormat*> row = plainName ? FindOutputFormat("x." + format) : UsageError("");
    if (!row || !(*row)->batch)
        return UsageError("--format '" + o.format +
                          "': give the extension of one output file, as mp4, webm or png");
    if (o.jobs < 0 || o.jobs > 256) return UsageError("--jobs: must be 1 to 256");
    for (const std::string& input : o.inputs) {
        if (input == "-" || input.find("://") != std::string::npos)
            return UsageError("AUDIO " + input +
                              ": a batch renders files and folders; render standard input or a URL "
                              "on its own");
        std::error_code ignored;
        if (o.outFolder.empty() && fs::is_directory(input, ignored))
            return UsageError("AUDIO " + input +
                              ": a folder renders into an output folder; give one, as -o out/");
    }
    if (o.check) {
        const std::string first = o.inputs.empty() ? std::string() : o.inputs.front();
        if (Status s = o.check(first, Joined(folder, "NAME." + format)); !s) return s.error();
    }
    return row;
}

// The inputs: the files named, and the media files below the folders named. `notMedia` counts
// the other files of the folders.
Result<std::vector<Job>> GatherInputs(const BatchOptions& o, const std::string& folder,
                                      int& notMedia) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        return UsageError("-o " + o.outFolder + ": not a folder; a batch writes into a folder");
    FileId outId{};
    const bool haveOut = IdOf(folder, outId);
    std::vector<Job> jobs;
    std::set<FileId> seenFolders;
    for (const std::string& input : o.inputs) {
        FileId id{};
        std::error_code ignored;
        if (!fs::is_directory(input, ignored)) {
            Job job;
            job.input = input;
            job.relative = fs::path(input).filename().string();
            jobs.push_back(std::move(job));
            continue;
        }
        if (haveOut && IdOf(input, id) && id == outId)
            return UsageError("-o " + o.outFolder + ": is the input folder " + input +
                              "; choose another output folder");
        if (IdOf(input, id)) seenFolders.insert(id);
        FolderWalk walk{input, outId, haveOut, jobs, seenFolders};
        const size_t before = jobs.size();
        walk.Walk(input, "");
        if (walk.media == 0 && jobs.size() == before)
            return Fail(input + ": no audio or video files in it" +
                        (walk.others > 0 ? " (" +
                                               Plural(static_cast<size_t>(walk.others),
                                                      "other file", "other files") +
                                               ")"
                                         : std::string()));
        notMedia += walk.others;
    }
    return jobs;
}

// The output folder: made if it is missing, and proved writable by writing in it.
Status MakeOutputFolder(const BatchOptions& o, const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Fail("-o " + o.outFolder + ": cannot make the folder: " + error.message(),
                    FailureOfErrno(error.value()));
    std::string probe = Joined(folder, ".orvel-batch-XXXXXX");
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return Fail("-o " + folder + ": cannot write in the folder: " + std::strerror(errno),
                    FailureOfErrno(errno));
    close(fd);
    unlink(probe.c_str());
    return {};
}

}  // namespace

// The files named and those below the folders named, each once, with their outputs named; the
// output folder made.
Result<std::vector<Job>> JobsOfInputs(const BatchOptions& o, const std::string& format,
                                      const std::string& folder, int& notMedia,
                                      bool makeFolder) {
    Result<const OutputFormat*> row = CheckOptions(o, format, folder);
    if (!row) return row.error();
    // Nothing is made before the inputs are known to be there.
    Result<std::vector<Job>> gathered = GatherInputs(o, folder, notMedia);
    if (!gathered) return gathered.error();
    std::vector<Job>& jobs = *gathered;
    if (makeFolder)
        if (Status s = MakeOutputFolder(o, folder); !s) return s.error();
    // Each file once, however often it is named.
    std::set<FileId> seenFiles;
    std::erase_if(jobs, [&](const Job& job) {
        FileId id{};
        return job.state == State::Pending && IdOf(job.input, id) && !seenFiles.insert(id).second;
    });
    NameOutputs(jobs, folder, format, (*row)->kind);
    return gathered;
}

}  // namespace batch

using namespace batch;

bool IsBatch(const std::vector<std::string>& audio, const std::string& out) {
    if (audio.size() > 1) return true;
    if (audio.empty()) return false;
    std::error_code ignored;
    return fs::is_directory(audio[0], ignored) || out.ends_with('/');
}

bool IsMediaFile(const std::string& path, const std::string& name) {
    const std::string extension = ExtensionOf(name);
    if (kMediaExtensions.count(extension)) return true;
    if (kOtherExtensions.count(extension)) return false;
    return HasAudioStream(path);
}

// Each output is the input's name below its root with the format's extension. Where two inputs
// would write one output (a.mp3 and a.flac), both keep their own extension in the name
// (a.mp3.mp4, a.flac.mp4); a clash left after that (one name in two folders given as files)
// takes a number (a-2.mp4) in the order of the inputs, so one command line always names alike.
// A name that would make the output another kind ("100%d.png" is a picture sequence) has its
// '%' signs turned into '_': a file's name never changes what is rendered.
std::vector<std::string> OutputNames(const std::vector<std::string>& relatives,
                                     const std::string& folder, const std::string& format,
                                     OutputKind kind) {
    auto stem = [](const std::string& relative) {
        const auto slash = relative.rfind('/');
        const auto dot = relative.rfind('.');
        return dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)
                   ? relative.substr(0, dot)
                   : relative;
    };
    std::map<std::string, int> uses;
    for (const std::string& relative : relatives) ++uses[Lower(stem(relative))];
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& relative : relatives) {
        std::string base = uses[Lower(stem(relative))] > 1 ? relative : stem(relative);
        if (Result<OutputKind> its = KindOfOutput(Joined(folder, base + "." + format));
            !its || *its != kind)
            std::replace(base.begin(), base.end(), '%', '_');
        std::string name = base + "." + format;
        for (int n = 2; !taken.insert(Lower(name)).second; ++n)
            name = base + "-" + std::to_string(n) + "." + format;
        names.push_back(Joined(folder, name));
    }
    return names;
}

bool FinishedOutput(const std::string& output) {
    std::error_code ignored;
    Result<OutputKind> kind = KindOfOutput(output);
    return fs::exists(
        kind && *kind == OutputKind::PictureSequence ? ExpandPattern(output, 1) : output, ignored);
}

}  // namespace orvel
