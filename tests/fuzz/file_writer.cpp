// The writer of received files on untrusted names: a write succeeds only for a plain
// relative name, puts exactly the given bytes at that name inside the folder, creates
// nothing for a refused name, never follows a symbolic link out of the folder, and leaves
// no temporary file behind. Input: records of a name and the bytes to write under it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/net/file_transfer.h"
#include "tests/fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

std::size_t entries(const fs::path& folder)
{
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const fs::path scratch(fuzz::scratchFolder());
    const fs::path root = scratch / "root";
    const fs::path outside = scratch / "outside";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(outside, ec);
    fs::create_directories(root, ec);
    fs::create_directories(outside, ec);
    // A link inside the folder that leads out of it, as a hostile earlier write might
    // have left one.
    fs::create_directory_symlink(outside, root / "link", ec);
    const fs::path canonRoot = fs::canonical(root, ec);

    fuzz::RecordReader in(data, size);
    uint8_t tag;
    std::vector<uint8_t> name;
    std::vector<uint8_t> bytes;
    std::set<std::string> written;
    while (in.next(tag, name) && in.next(tag, bytes)) {
        const std::string text(name.begin(), name.end());
        const std::size_t before = entries(root);
        const bool ok = net::writeFileUnder(root.string(), text, bytes.data(), bytes.size());
        if (!net::isSafeTransferName(text))
            FUZZ_CHECK(!ok && entries(root) == before);
        if (ok) {
            written.insert(text);
            const fs::path at = fs::canonical(root / text, ec);
            FUZZ_CHECK(!ec);
            const std::string w = at.string(), r = canonRoot.string() + "/";
            FUZZ_CHECK(w.compare(0, r.size(), r) == 0);
            std::ifstream back(at, std::ios::binary);
            const std::vector<uint8_t> got((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
            FUZZ_CHECK(got == bytes);
        }
        FUZZ_CHECK(fs::is_empty(outside, ec));
    }
    FUZZ_CHECK(fuzz::onlyWritten(root.string(), written));
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    const char* names[][2] = {{"maps/canyon.cfg", "gravity = -16\n"},
                              {"a/b/c d (1).zip", "zip"},
                              {"link/escape.txt", "out"},
                              {"../up.txt", "up"},
                              {"/abs.txt", "abs"},
                              {"maps", "a file where a folder was"},
                              {"maps/canyon.cfg/x", "through a file"},
                              {"./dot", "dot"},
                              {"empty", ""}};
    for (const auto& [name, text] : names) {
        Records r;
        r.add(0, std::string_view(name));
        r.add(0, std::string_view(text));
        seeds.add(r.bytes());
    }
}
