/*
 * Reads a list of tracks to render from plain text, CSV or JSON Lines into entries that hold an
 * input, an output, options and a line number. ReadManifest picks the form by the path's extension
 * and passes the text to ParseManifest, which runs one of three parsers; the first bad entry ends
 * the parse with no partial manifest. NameManifestOutputs then fills in missing outputs and
 * refuses clashes, and CheckManifestEntry holds an entry's paths and URLs to the run's limits, so
 * it belongs after the naming. ManifestIndex and ParseEntryList choose entries by number from 0,
 * while EntryList and WriteManifest turn choices and entries back into text.
 */
#include "host/cli/manifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "host/cli/batch.h"
#include "host/compose/title.h"
#include "host/io_failure.h"
#include "host/output/formats.h"

namespace orvel {

namespace {

using json = nlohmann::ordered_json;

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char that may be signed goes
    // through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Where(const std::string& path, int line) {
    return path + " line " + std::to_string(line) + ": ";
}

// A column or key: an option's long name, with or without its dashes.
std::string NameOf(std::string key) {
    // At most one pair of dashes goes: "--title" becomes "title", while "---title" becomes
    // "-title", which PlainName refuses.
    if (key.starts_with("--")) key.erase(0, 2);
    return key;
}

// A lower-case letter first, then lower-case letters, digits or dashes. "title-file" passes;
// "Title", "-title" and an empty name do not.
bool PlainName(const std::string& name) {
    return !name.empty() && std::islower(static_cast<unsigned char>(name[0])) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::islower(static_cast<unsigned char>(c)) ||
                      std::isdigit(static_cast<unsigned char>(c)) || c == '-';
           });
}

// Puts one named value into the entry: the input, the output, or an option.
Status Take(ManifestEntry& entry, const std::string& key, std::string value,
            const std::string& where) {
    const std::string name = NameOf(key);
    if (name == "input") {
        entry.input = std::move(value);
    } else if (name == "output") {
        entry.output = std::move(value);
    } else {
        // The shape is checked before the lookup in WhyNotPerTrack, since that lookup finds no
        // objection to a name it does not know.
        if (!PlainName(name)) return Fail(where + "'" + key + "' is not an option's name");
        if (const std::string why = WhyNotPerTrack(name); !why.empty())
            return Fail(where + "--" + name + " " + why);
        // Options keep the order they were given in, and nothing here looks for a name already
        // present: a repeat is appended, whereas a repeated input or output replaces the earlier
        // one.
        entry.options.emplace_back(name, std::move(value));
    }
    return {};
}

// The parsers call this once an entry is complete. An empty output passes, because
// NameManifestOutputs can still name it; an empty input does not.
Status CheckEntry(const ManifestEntry& entry, const std::string& where) {
    if (entry.input.empty()) return Fail(where + "no input");
    if (entry.input == "-")
        return Fail(where + "input '-': standard input cannot be a manifest's track");
    if (entry.output == "-") return Fail(where + "output '-': a manifest's outputs are files");
    return {};
}

// Splits text into lines, dropping a carriage return before each newline and a byte-order mark
// at the start.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    // The UTF-8 byte-order mark is three bytes long. Left in, it would become part of the first
    // line's input or spoil its JSON.
    size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // The last line may lack a newline. A newline at the very end starts no further line:
        // "a\nb\n" gives two lines, not three.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (line.ends_with('\r')) line.pop_back();
        // Empty lines are kept, so that a line's index plus one is its number in the file; the
        // callers skip them and rely on this for their messages.
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

Result<Manifest> ParseText(const std::string& text, const std::string& path) {
    Manifest m;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        // A '#' starts a comment only as the first character. Any other line is the input whole,
        // with its spaces and any later '#'.
        if (lines[i].empty() || lines[i][0] == '#') continue;
        ManifestEntry entry;
        entry.line = static_cast<int>(i + 1);
        entry.input = lines[i];
        if (Status s = CheckEntry(entry, Where(path, entry.line)); !s) return s.error();
        m.entries.push_back(std::move(entry));
    }
    return m;
}

// RFC 4180: fields separated by commas, quoted with '"' when they hold a comma, a quote (doubled)
// or a line break. Each record with the line it starts on.
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

// One pass over the text with i as the position and line as the current line number. Each turn of
// the inner loop reads one field, then steps over the comma or newline that ended it. Lines()
// cannot be used here, since a newline inside quotes belongs to the field.
Result<std::vector<CsvRecord>> CsvRecords(const std::string& text, const std::string& path) {
    std::vector<CsvRecord> records;
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int line = 1;
    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool endOfRecord = false;
        while (!endOfRecord) {
            field.clear();
            if (i < text.size() && text[i] == '"') {
                // An unclosed quote swallows the rest of the text, so the error names the line
                // where the quote opened rather than the last line.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        return Fail(Where(path, opened) + "a quoted field is never closed");
                    if (text[i] == '"') {
                        // A doubled quote stands for one quote and the field goes on; a single one
                        // closes it. The field "a ""b""" therefore reads as a "b".
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                // Only a comma, a line break or the end of the text may follow the closing quote,
                // so "a"b is refused rather than joined into one field.
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    return Fail(Where(path, line) + "text after a quoted field's closing quote");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '"')
                        return Fail(Where(path, line) +
                                    "a quote inside a field that does not start with one");
                    field += text[i++];
                }
                // The loop above does not stop at a carriage return, so the one belonging to a
                // CRLF has landed in the field and is taken off here. One elsewhere in the field
                // stays.
                if (field.ends_with('\r') && (i >= text.size() || text[i] == '\n'))
                    field.pop_back();
            }
            // This matters after a quoted field, which stops before the CRLF. It moves i to the
            // newline so that the end-of-record test below sees it.
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            record.fields.push_back(field);
            // After a comma the inner loop runs again even at the end of the text, so "a," gives
            // two fields, the second empty.
            if (i >= text.size() || text[i] == '\n') {
                endOfRecord = true;
                if (i < text.size()) ++line;
            }
            // Steps over the comma or newline. At the end of the text it merely moves i past the
            // size, which ends the outer loop.
            ++i;
        }
        // An empty line makes one empty field and is dropped, though its number has been counted.
        // A line holding only "" looks the same and is dropped as well.
        const bool blank = record.fields.size() == 1 && record.fields[0].empty();
        if (!blank) records.push_back(std::move(record));
    }
    return records;
}

// The first record names the columns, and each later one becomes an entry by passing its cells to
// Take under those names. A column's name is therefore judged only at the first row that fills a
// cell in it.
Result<Manifest> ParseCsv(const std::string& text, const std::string& path) {
    Result<std::vector<CsvRecord>> records = CsvRecords(text, path);
    if (!records) return records.error();
    if (records->empty()) return Fail(path + ": empty; a CSV manifest starts with a header row");
    const CsvRecord& header = records->front();
    std::set<std::string> seen;
    for (const std::string& column : header.fields) {
        const std::string name = NameOf(column);
        // Names are compared without their dashes, so "title" and "--title" are the same column.
        // Without this check both cells would reach Take, and one input could silently replace
        // another.
        if (!seen.insert(name).second)
            return Fail(Where(path, header.line) + "the column '" + column + "' twice");
    }
    if (!seen.count("input"))
        return Fail(Where(path, header.line) +
                    "no 'input' column; the header row names the columns, as input,output,title");
    Manifest m;
    for (size_t r = 1; r < records->size(); ++r) {
        const CsvRecord& record = (*records)[r];
        const std::string where = Where(path, record.line);
        // The counts must match exactly, because cells are paired with columns by position. An
        // unquoted comma in a title shows up here as one field too many.
        if (record.fields.size() != header.fields.size())
            return Fail(where + std::to_string(record.fields.size()) + " fields for " +
                        std::to_string(header.fields.size()) + " columns");
        ManifestEntry entry;
        entry.line = record.line;
        for (size_t c = 0; c < header.fields.size(); ++c) {
            // An empty cell gives nothing: the run's own option, or the default.
            if (record.fields[c].empty()) continue;
            if (Status s = Take(entry, header.fields[c], record.fields[c], where); !s)
                return s.error();
        }
        if (Status s = CheckEntry(entry, where); !s) return s.error();
        m.entries.push_back(std::move(entry));
    }
    return m;
}

// Each object must fit on one physical line, also in a file ending in .json; an object spread over
// several lines fails at its first line.
Result<Manifest> ParseJsonLines(const std::string& text, const std::string& path) {
    Manifest m;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (std::all_of(lines[i].begin(), lines[i].end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
            continue;
        const int number = static_cast<int>(i + 1);
        const std::string where = Where(path, number);
        // With exceptions turned off, a syntax error comes back as a discarded value, which the
        // next check turns into an ordinary failure.
        const json object = json::parse(lines[i], nullptr, false);
        if (object.is_discarded()) return Fail(where + "not JSON");
        if (!object.is_object())
            return Fail(where +
                        "not a JSON object; give one object a line, as "
                        "{\"input\": \"a.flac\", \"title\": \"A\"}");
        ManifestEntry entry;
        entry.line = number;
        for (const auto& [key, value] : object.items()) {
            std::string text;
            // A null leaves the option unset, but an empty string is passed on and recorded as the
            // option's value.
            if (value.is_null()) continue;  // as an empty CSV cell
            if (value.is_string())
                text = value.get<std::string>();
            else if (value.is_boolean() || value.is_number())
                text = value.dump();
            else
                return Fail(where + "'" + key + "': give a string, a number or true/false");
            if (Status s = Take(entry, key, std::move(text), where); !s) return s.error();
        }
        if (Status s = CheckEntry(entry, where); !s) return s.error();
        m.entries.push_back(std::move(entry));
    }
    return m;
}

// The options that belong to the whole run, and why.
const std::map<std::string, std::string>& RunOptions() {
    // Keys carry no dashes, as NameOf leaves them. Each reason is worded to follow the name, so
    // Take can print "--jobs is the run's: renders at a time".
    static const std::map<std::string, std::string> options = {
        {"manifest", "is the run's: a manifest names no other manifest"},
        {"index", "is the run's: the entry's place in the manifest chooses it"},
        {"capture", "is the run's: a manifest's tracks are files or URLs"},
        {"format", "is the run's; give the track an output with its extension instead"},
        {"jobs", "is the run's: renders at a time"},
        {"skip-existing", "is the run's: a manifest always skips a finished output"},
        {"allow-urls", "is the run's: whoever runs the manifest allows its URLs"},
        {"quiet", "is the run's"},
        {"report", "is the run's"},
        {"report-file", "is the run's"},
        {"report-progress", "is the run's"},
        {"progress", "is the run's"},
        {"threads", "is the run's: the threads come from the task's allocation"},
        // A module is code that orvel loads and runs: chosen on the command line, never by a
        // manifest's text.
        {"module", "is the run's: a module is code, chosen on the command line only"},
        {"help", "is not for a track"},
        {"help-all", "is not for a track"},
        {"version", "is not for a track"},
    };
    return options;
}

}  // namespace

ManifestForm ManifestFormOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "runs.v2/list" has no extension and is read
    // as plain text.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ManifestForm::Text;
    const std::string extension = Lower(path.substr(dot + 1));
    if (extension == "csv") return ManifestForm::Csv;
    if (extension == "jsonl" || extension == "ndjson" || extension == "json")
        return ManifestForm::JsonLines;
    return ManifestForm::Text;
}

Result<Manifest> ParseManifest(const std::string& text, ManifestForm form,
                               const std::string& path) {
    Result<Manifest> m = form == ManifestForm::Csv         ? ParseCsv(text, path)
                         : form == ManifestForm::JsonLines ? ParseJsonLines(text, path)
                                                           : ParseText(text, path);
    if (!m) return m;
    // Path and form are set only after a successful parse. The later checks take m.path for their
    // messages, and CheckManifestEntry also takes the manifest's own folder from it.
    m->path = path;
    m->form = form;
    // Files with only comments, blank lines or a CSV header parse without error, so emptiness is
    // caught here for all three forms.
    if (m->entries.empty()) return Fail(path + ": no entries in it");
    return m;
}

Result<Manifest> ReadManifest(const std::string& path) {
    if (path == "-")
        return UsageError("--manifest -: give a file; every task of a run reads the same manifest");
    // Binary mode keeps the bytes as they are on every platform; the parsers deal with CRLF
    // themselves.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(path + ": cannot read: " + std::strerror(errno), FailureOfErrno(errno));
    std::stringstream text;
    text << in.rdbuf();
    // An empty file sets failbit on text, not badbit on in, so it gets past this test and is
    // refused by ParseManifest instead.
    if (in.bad())
        return Fail(path + ": cannot read: " + std::strerror(errno), FailureOfErrno(errno));
    return ParseManifest(text.str(), ManifestFormOf(path), path);
}

// Works in two passes: first it names the entries that have no output, then it checks all outputs,
// given and derived alike. The format is not looked at when every entry has its own output. A
// failure in the second pass leaves the derived names in m.
Status NameManifestOutputs(Manifest& m, const std::string& folder, const std::string& format) {
    std::vector<std::string> relatives;
    for (const ManifestEntry& e : m.entries)
        if (e.output.empty()) {
            const auto slash = e.input.rfind('/');
            // Only the part after the last slash counts, so "disc1/a.flac" gives "a.flac" and the
            // input's folders are not carried over to the output.
            relatives.push_back(slash == std::string::npos ? e.input : e.input.substr(slash + 1));
        }
    if (!relatives.empty()) {
        const std::string extension = Lower(format);
        // Letters and digits only, since the text is about to be joined into a file name: "mp4"
        // passes, while "tar.gz", "a/b" and an empty format do not.
        const bool plain =
            !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c));
            });
        // The format table is looked up by file name, so a made-up name such as "x.mp4" stands in
        // for a real output.
        Result<const OutputFormat*> row =
            plain ? FindOutputFormat("x." + extension) : Fail("not one file's extension");
        if (!row || !(*row)->batch)
            return Fail("--format '" + format +
                        "': give the extension of one output file, as mp4, webm or png");
        const std::vector<std::string> names =
            OutputNames(relatives, folder.empty() ? "." : folder, extension, (*row)->kind);
        size_t next = 0;
        // Walks the entries in the same order and with the same test as the loop that filled
        // relatives, so names[next] belongs to this entry. The two conditions must stay alike.
        for (ManifestEntry& e : m.entries)
            if (e.output.empty()) e.output = names[next++];
    }
    std::map<std::string, int> lines;
    for (const ManifestEntry& e : m.entries) {
        if (IsLiveOutput(e.output))
            return Fail(Where(m.path, e.line) + "output " + e.output +
                        ": a manifest's outputs are files, not live streams");
        if (Result<OutputKind> kind = KindOfOutput(e.output); !kind)
            return Fail(Where(m.path, e.line) + kind.message());
        // The key is the normalised path, so "out/a.mp4" and "out/./a.mp4" clash. The comparison
        // is lexical and follows no symlinks. emplace leaves an existing key alone, so it->second
        // is the line of the earlier entry.
        const auto [it, added] =
            lines.emplace(std::filesystem::path(e.output).lexically_normal().string(), e.line);
        if (!added)
            return Fail(m.path + ": lines " + std::to_string(it->second) + " and " +
                        std::to_string(e.line) + " both write " + e.output);
    }
    return {};
}

namespace {

namespace fs = std::filesystem;

// `path` as the system will reach it: absolute, each symlink that exists on the way followed.
fs::path Reached(const std::string& path) {
    std::error_code failed;
    // weakly_canonical accepts a path whose last parts do not exist yet, which outputs need before
    // they are rendered.
    fs::path reached = fs::weakly_canonical(fs::absolute(path, failed), failed);
    return failed ? fs::absolute(path).lexically_normal() : reached;
}

// Both paths must come from Reached, as lexically_relative only compares their text. It works by
// whole components: from /a/out, the path /a/out/x gives "x" and passes, while /a/outer gives
// "../outer" and fails. The folder itself gives "." and passes.
bool Within(const fs::path& folder, const fs::path& path) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

// FFmpeg opens "scheme:rest" through that scheme's protocol (http:, ftp:, concat:, pipe:,
// subfile:, file:...): a manifest's local file never looks so. (One letter is a drive.)
bool NamesAProtocol(const std::string& value) {
    const size_t colon = value.find(':');
    // A colon at position 0 or 1 is no scheme, which lets "C:/a.png" through.
    if (colon == std::string::npos || colon < 2) return false;
    return std::isalpha(static_cast<unsigned char>(value[0])) &&
           std::all_of(value.begin(), value.begin() + static_cast<ptrdiff_t>(colon), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                      c == '.';
           });
}

// Reports the first rule the entry breaks as a usage error. Relative paths are resolved from the
// current directory, the manifest's folder included: for lists/m.csv, a title file is written as
// "lists/t.txt", not "t.txt".
Status CheckManifestEntry(const Manifest& m, const ManifestEntry& e, const std::string& folder,
                          bool allowUrls) {
    const fs::path outputs = Reached(folder.empty() ? "." : folder);
    const fs::path own = Reached(fs::path(m.path).parent_path().empty()
                                     ? "."
                                     : fs::path(m.path).parent_path().string());
    const std::string shownFolder = folder.empty() ? "the current folder" : "the -o folder " + folder;
    const std::string where = Where(m.path, e.line);
    // An entry with no output yet passes here, so a derived name is checked only if
    // NameManifestOutputs has already run.
    if (!e.output.empty() && !Within(outputs, Reached(e.output)))
        return UsageError(where + "output " + e.output + ": outside " + shownFolder +
                          ", where a manifest's outputs are written");
    for (const auto& [name, value] : e.options) {
        // The limit is in bytes, so a title in a script that takes several bytes a letter reaches
        // it with fewer letters.
        if (name == "title" && value.size() > kMostTitleBytes)
            return UsageError(where + TooLongForATitle("--title"));
        if (name == "title-file" && !value.empty() &&
            (NamesAProtocol(value) || !Within(own, Reached(value))))
            return UsageError(where + "--title-file " + value +
                              ": outside the manifest's folder; a manifest's title files lie "
                              "beside it or below");
        if (name == "background" && !allowUrls && NamesAProtocol(value))
            return UsageError(where + "--background " + value +
                              ": a URL; a manifest's backgrounds are local files, colours or "
                              "input unless the run gives --allow-urls");
    }
    return {};
}

// An empty string means the option may be set per track. Unknown names get the same answer, so a
// new option that belongs to the whole run must be added to RunOptions, or manifests can set it.
std::string WhyNotPerTrack(const std::string& name) {
    const auto& options = RunOptions();
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
}

// Returns the chosen indices in ascending order without repeats, whatever order they were written
// in: "7,2-3,3" gives 2, 3, 7. An empty text chooses all entries.
Result<std::vector<size_t>> ParseEntryList(const std::string& text, size_t entries) {
    std::vector<size_t> listed;
    if (text.empty()) {
        for (size_t i = 0; i < entries; ++i) listed.push_back(i);
        return listed;
    }
    auto number = [](const std::string& digits) -> std::optional<size_t> {
        // Nine digits at most keep stoul from overflowing even where unsigned long has 32 bits.
        // The digit test also refuses signs and spaces, which stoul would accept.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        return std::stoul(digits);
    };
    const std::string said = "--entries '" + text + "': ";
    std::set<size_t> chosen;
    // The bound is <= so that a trailing comma still yields one last, empty part, which fails:
    // "0," is an error rather than just entry 0.
    for (size_t from = 0; from <= text.size();) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string part = text.substr(from, comma - from);
        const size_t dash = part.find('-');
        const std::optional<size_t> first = number(part.substr(0, dash));
        // A part without a dash is a range of one. In "3-" the text after the dash is empty, and
        // in "1-2-3" it is "2-3"; neither is a number, so both are refused.
        const std::optional<size_t> last =
            dash == std::string::npos ? first : number(part.substr(dash + 1));
        if (!first || !last)
            return Fail(said + "give entries and ranges of them from 0, as 0-4,7,9");
        if (*last < *first) return Fail(said + part + " runs backwards");
        // Checked before the range is expanded, so the loop below never inserts an index outside
        // the manifest or runs longer than its entries.
        if (*last >= entries)
            return Fail(said + std::to_string(*last) + " is past the manifest's " +
                        std::to_string(entries) + (entries == 1 ? " entry" : " entries"));
        for (size_t i = *first; i <= *last; ++i) chosen.insert(i);
        from = comma + 1;
    }
    return std::vector<size_t>(chosen.begin(), chosen.end());
}

// The reverse of ParseEntryList, for ascending indices: 0, 1, 2, 3, 4, 7, 9 gives "0-4,7,9". No
// indices give an empty string, which ParseEntryList reads as all entries, so a caller must tell
// that case apart.
std::string EntryList(const std::vector<size_t>& indices) {
    std::string text;
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(indices[i]);
        if (j > i) {
            text += '-';
            text += std::to_string(indices[j]);
        }
        i = j + 1;
    }
    return text;
}

// Turns a task's number into an entry's index. The number counts places among the entries that
// only names, not in the whole manifest: with "4,7-9" the list is 4, 7, 8, 9, so index 2 returns
// 8.
Result<size_t> ManifestIndex(const std::string& text, size_t entries,
                             const std::function<const char*(const char*)>& getenv,
                             const std::string& only) {
    std::string value = text, from = "--index";
    if (text == "auto") {
        value.clear();
        for (const char* name :
             {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
            if (const char* set = getenv(name); set && *set) {
                value = set;
                from = std::string("--index auto: ") + name;
                break;
            }
        if (value.empty())
            return Fail(
                "--index auto: no array index in the environment (SLURM_ARRAY_TASK_ID, "
                "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX); give the entry's number");
    }
    // The value may come from the environment, so it gets the same test as a typed one: digits
    // only, and at most nine so that stoul cannot overflow.
    const bool digits =
        !value.empty() && value.size() <= 9 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    if (!digits) return Fail(from + " '" + value + "': give the entry's number, from 0, or auto");
    const size_t index = std::stoul(value);
    Result<std::vector<size_t>> listed = ParseEntryList(only, entries);
    if (!listed) return listed.error();
    const size_t count = listed->size();
    if (index >= count)
        return Fail(
            from + " " + value + ": " +
            (only.empty() ? "the manifest has " : "--entries " + only + " names ") +
            std::to_string(count) +
            (count == 1 ? " entry (0)" : " entries (0 to " + std::to_string(count - 1) + ")"));
    return (*listed)[index];
}

// Writes entries in a form the parsers here read. Text has room for the inputs alone, so outputs
// and options are left out of it; CSV and JSON Lines carry them.
std::string WriteManifest(const std::vector<ManifestEntry>& entries, ManifestForm form) {
    std::string out;
    if (form == ManifestForm::JsonLines) {
        for (const ManifestEntry& e : entries) {
            json object = json::object();
            object["input"] = e.input;
            if (!e.output.empty()) object["output"] = e.output;
            for (const auto& [name, value] : e.options) object[name] = value;
            // An indent of -1 keeps the object on one line, as ParseJsonLines needs. With replace,
            // bytes that are not valid UTF-8 become the replacement character; by default dump
            // would throw.
            out += object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        }
        return out;
    }
    if (form == ManifestForm::Text) {
        for (const ManifestEntry& e : entries) out += e.input + "\n";
        return out;
    }
    // The columns are the union of all entries' options in order of first use. If one entry has a
    // title and the next a background, the header is input,output,title,background.
    std::vector<std::string> columns = {"input", "output"};
    for (const ManifestEntry& e : entries)
        for (const auto& option : e.options)
            if (std::find(columns.begin(), columns.end(), option.first) == columns.end())
                columns.push_back(option.first);
    auto field = [](const std::string& text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
        std::string quoted = "\"";
        // Quotes inside the field are doubled, which CsvRecords undoes: a "b" is written as "a
        // ""b""".
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    auto row = [&](const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += ',';
            out += field(fields[i]);
        }
        out += "\n";
    };
    row(columns);
    for (const ManifestEntry& e : entries) {
        // Starts with every cell empty, so an option this entry lacks stays blank and ParseCsv
        // skips it on reading. The find below always succeeds, since the columns were gathered
        // from these same entries.
        std::vector<std::string> fields(columns.size());
        fields[0] = e.input;
        fields[1] = e.output;
        for (const auto& [name, value] : e.options)
            fields[static_cast<size_t>(std::find(columns.begin(), columns.end(), name) -
                                       columns.begin())] = value;
        row(fields);
    }
    return out;
}

}  // namespace orvel
