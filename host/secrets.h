// What orvel prints with its secrets masked: every line it writes (errors, warnings, reports,
// progress, a batch's display and FFmpeg's own log lines) goes through MaskSecrets, which keeps
// a URL's scheme, host, port and path (and the names of its query's keys) and puts "***" for:
// a URL's password (all of its user info when there is no ':'), every query value (SRT's
// passphrase and stream id, tokens, signatures), an RTMP URL's stream key (the path after the
// application, as OBS hides it), and the value after a secret-sounding key anywhere in a line
// (passphrase=, password=, token=, key=, an Authorization header, RTMP's "playpath"/"fname").
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// `text` with every secret in it masked. A lone URL is masked as one.
std::string MaskSecrets(std::string_view text);

// Remembers the secrets of `url` (its password, its secret query values, an RTMP key, each
// raw and percent-decoded, of 4 characters or more) so that MaskSecrets masks them wherever
// they show up again: in FFmpeg's lines that quote them without their URL around them.
void RememberSecretsOf(std::string_view url);

// Whether `input` names a URL, a network one: a scheme before "://", "file://" aside.
bool IsUrl(const std::string& input);

// FFmpeg's log lines through MaskSecrets to standard error, at the level av_log_set_level set.
void MaskFfmpegLog();

}  // namespace orvel
