#pragma once
// What every fuzz target shares: the check that stops a run on a broken invariant, the
// records that multi-message inputs are made of, and the seeds each target writes from
// the shipped files and the project's own message builders.
//
// A target defines LLVMFuzzerTestOneInput and fuzz::writeSeeds. The same source builds
// into a libFuzzer program (build/fuzz, `make fuzz`) and into a replay program of the
// sanitizer build that runs the kept corpus once (`make test`).

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace fuzz {

// Prints the broken invariant and aborts, so the fuzzer keeps the input that broke it.
[[noreturn]] void fail(const char* what, const char* file, int line);

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::fail(#condition, __FILE__, __LINE__))

// Seed inputs of one target, written as files named by their content.
class Seeds {
public:
    explicit Seeds(std::string folder);
    void add(const std::vector<uint8_t>& bytes);
    void add(std::string_view text);
    // A shipped file, cut to maxBytes so that the kept corpus stays small; false when it
    // cannot be read.
    bool addFile(const std::string& path, std::size_t maxBytes = 16384);
    // Every file under folder (recursively) whose name ends in suffix.
    void addFiles(const std::string& folder, std::string_view suffix, std::size_t maxBytes = 16384);
    std::size_t count() const { return written; }

private:
    std::string folder;
    std::size_t written = 0;
};

// Fills seeds; defined by each target.
void writeSeeds(Seeds& seeds);

// A multi-message input: records of a tag byte, a u16 length and that many bytes.
class Records {
public:
    void add(uint8_t tag, const std::vector<uint8_t>& bytes);
    void add(uint8_t tag, std::string_view bytes);
    const std::vector<uint8_t>& bytes() const { return out.data; }

private:
    ByteWriter out;
};

class RecordReader {
public:
    RecordReader(const uint8_t* data, std::size_t size) : in(data, size) {}
    // The next whole record; false at the end (a cut record ends the input).
    bool next(uint8_t& tag, std::vector<uint8_t>& bytes);

private:
    ByteReader in;
};

// A private folder under the system's temporary folder, removed at exit.
const std::string& scratchFolder();

// Whether every file under folder is one of written (names relative to it): the writer
// leaves nothing half-written behind, whatever the names it was given.
bool onlyWritten(const std::string& folder, const std::set<std::string>& written);

// The repository root (where data/ is): CV_SOURCE_DIR, else the working directory.
std::string sourceDir();

}  // namespace fuzz
