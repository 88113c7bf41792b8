/*
 * Gives the fuzz targets their common ground: a failure report that aborts, seed files, a record
 * format that splits one input into several messages, and a scratch folder. Records writes what
 * RecordReader reads back: a tag byte, a 16-bit length and that many bytes. Every seed passes
 * through the byte-vector form of Seeds::add, which names the file by its content. The scratch
 * folder is shared by all inputs of a process, so a target that needs it fresh must clear its own
 * part.
 */
#include "tests/fuzz/fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace fuzz {

void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "\nfuzz: invariant broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

Seeds::Seeds(std::string f) : folder(std::move(f))
{
    std::error_code ec;
    fs::create_directories(folder, ec);
}

// Equal bytes give the same name, so a repeated seed overwrites its file, yet written still goes
// up.
void Seeds::add(const std::vector<uint8_t>& bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    char name[32];
    std::snprintf(name, sizeof name, "seed-%016zx", std::hash<std::string_view>{}(text));
    std::ofstream out(fs::path(folder) / name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out)
        ++written;
}

void Seeds::add(std::string_view text) { add(std::vector<uint8_t>(text.begin(), text.end())); }

bool Seeds::addFile(const std::string& path, std::size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<uint8_t> bytes(maxBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(maxBytes));
    // Trims the buffer to what was read; a file longer than maxBytes is cut there.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    add(bytes);
    return true;
}

void Seeds::addFiles(const std::string& root, std::string_view suffix, std::size_t maxBytes)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().string();
        // The size test comes first, since the subtraction would wrap for a name shorter than the
        // suffix.
        if (it->is_regular_file(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            addFile(name, maxBytes);
    }
}

void Records::add(uint8_t tag, const std::vector<uint8_t>& bytes)
{
    // The length field has 16 bits, so 70000 bytes are stored as their first 65535.
    const std::size_t n = bytes.size() > 0xFFFF ? 0xFFFF : bytes.size();
    out.u8(tag);
    out.u16(static_cast<uint16_t>(n));
    out.bytes(bytes.data(), n);
}

void Records::add(uint8_t tag, std::string_view bytes) { add(tag, std::vector<uint8_t>(bytes.begin(), bytes.end())); }

bool RecordReader::next(uint8_t& tag, std::vector<uint8_t>& bytes)
{
    tag = in.u8();
    const std::size_t n = in.u16();
    // The length is checked before the resize. A record of length zero is valid; a refused one has
    // already overwritten tag.
    if (!in.ok() || n > in.remaining())
        return false;
    bytes.resize(n);
    in.bytes(bytes.data(), n);
    return in.ok();
}

namespace {
struct Scratch {
    std::string path;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "cv-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
        else
            path = fs::temp_directory_path().string();
    }
    ~Scratch()
    {
        std::error_code ec;
        // If mkdtemp failed, path is the system's own temporary folder, which must not be removed.
        if (path != fs::temp_directory_path().string())
            fs::remove_all(path, ec);
    }
};
}  // namespace

const std::string& scratchFolder()
{
    // Removed at normal exit; abort skips the destructor, so the folder outlives a failed check.
    static Scratch scratch;
    return scratch.path;
}

bool onlyWritten(const std::string& folder, const std::set<std::string>& written)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            !written.count(fs::relative(it->path(), folder, ec).generic_string()))
            return false;
    return true;
}

std::string sourceDir()
{
    const char* dir = std::getenv("CV_SOURCE_DIR");
    if (dir && *dir)
        return dir;
    std::error_code ec;
    return fs::current_path(ec).string();
}

}  // namespace fuzz
