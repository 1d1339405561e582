// A batch of files for the client: which file each index stands for, and whom its end is told.
#pragma once

#include <cstddef>
#include <string>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace plenvik {

// One file of a batch: the body of `url` goes to the file at `target`.
struct FileRequest {
  std::string_view url;  // stays valid until the file's `done`
  std::string target;    // a path of the host's file system, as UTF-8 text
};

// Many files fetched like `fetchToFile`, up to `parallel` at a time.
struct FileBatch {
  size_t count = 0;
  // The file at `index`, or nothing when it is not to be fetched (it still ends, with success).
  std::function<std::optional<FileRequest>(size_t index)> request;
  // Called once per index as its file ends, concurrently from the batch's threads.
  std::function<void(size_t index, const Status& result)> done;
  size_t parallel = 16;
  bool force = false;
};

}  // namespace plenvik
