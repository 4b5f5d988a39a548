// An output file that appears only when complete: everything is written to a temporary name in
// the same folder (so the final rename stays on one file system and is atomic), and Commit()
// renames it over the final name. Destroyed without a commit, it removes the temporary file, so
// a failed or interrupted run leaves nothing at the final name and never harms an existing file.
#pragma once

#include <string>

#include "host/result.h"

namespace orvel {

class OutputFile {
  public:
    explicit OutputFile(std::string finalPath);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    const std::string& finalPath() const { return final_; }
    Status Commit();

  private:
    std::string final_, temporary_;
    bool committed_ = false;
};

}  // namespace orvel
