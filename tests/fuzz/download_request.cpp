// A sender's reading of an untrusted download request (ID_DDT_DOWNLOAD_REQUEST) and its
// answer from the files offered: a request that is taken keeps its limits, and the answer
// is exactly the offered files under the asked subdirectory that the receiver does not
// hold in that size and version, sorted by name, each with the offered bytes.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/file_transfer.h"
#include "tests/fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

// The folders come first because ofstream does not create them. Binary mode keeps each line break
// one byte, so sizes and hashes match the table below. The temporary stream closes the file at the
// end of the statement.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

const std::pair<const char*, const char*> OFFERED[] = {
    {"maps/canyon.cfg", "gravity = -16\n"}, {"maps/canyon.sdf", "Scene { }\n"}, {"cars/CopScout.cfg", "mass = 1000\n"},
    {"cars/ScavengerScout.cfg", "mass = 900\n"}, {"weapons/M79.cfg", "ammo = 5\n"}, {"maplist.txt", "canyon\n"},
    {"mapsextra/x.cfg", "x\n"},
};

// Built on the first call and shared by all later inputs. The transfer is never deleted, so its
// destructor does not run at exit.
net::DirectoryDeltaTransfer& sender()
{
    static net::DirectoryDeltaTransfer* transfer = [] {
        const fs::path app = fs::path(fuzz::scratchFolder()) / "offer";
        for (const auto& [name, text] : OFFERED)
            writeFile(app / name, text);
        auto* t = new net::DirectoryDeltaTransfer;
        t->SetApplicationDirectory(app.string().c_str());
        // By now the files are on disk and the application directory is set; the uploads are
        // collected from there.
        t->AddUploadsFromSubdirectory("");
        return t;
    }();
    return *transfer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    net::DirectoryDeltaTransfer& transfer = sender();
    net::DownloadRequest request;
    if (!net::decodeDownloadRequest(data, size, request))
        return 0;
    // 255 is the most that a one-byte length can announce, the form the seeds below use for names.
    FUZZ_CHECK(request.subdirectory.size() <= 255 && request.outputSubdirectory.size() <= 255);
    FUZZ_CHECK(request.held.size() <= net::DirectoryDeltaTransfer::MAX_REQUEST_FILES);
    for (const auto& [name, held] : request.held)
        FUZZ_CHECK(name.size() <= 255);

    // Trailing slashes of either kind are cut and one is put back: "maps" and "maps//" both become
    // "maps/", which keeps mapsextra/x.cfg out. An empty result matches every offered file.
    std::string prefix = request.subdirectory;
    while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\'))
        prefix.pop_back();
    if (!prefix.empty())
        prefix += '/';
    const net::FileList answer = transfer.filesFor(request);
    std::size_t expected = 0;
    for (const auto& [name, text] : OFFERED) {
        const std::string n = name;
        if (n.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string content = text;
        // Held names are relative to the asked subdirectory: for "maps/" the receiver lists
        // canyon.sdf, not maps/canyon.sdf.
        const auto it = request.held.find(n.substr(prefix.size()));
        const bool same = it != request.held.end() && it->second.first == content.size() &&
                          it->second.second ==
                              net::hashBytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
        expected += same ? 0 : 1;
        bool found = false;
        for (const auto& f : answer.entries)
            if (f.name == n) {
                found = true;
                FUZZ_CHECK(f.data && std::string(f.data->begin(), f.data->end()) == content && f.length == content.size());
            }
        // Fails both for a file that is due but absent and for one sent although the receiver
        // holds it.
        FUZZ_CHECK(found == !same);
    }
    // Every due name was found above, so an equal count leaves no room for duplicates or for files
    // outside the subdirectory.
    FUZZ_CHECK(answer.entries.size() == expected);
    for (std::size_t i = 1; i < answer.entries.size(); ++i)
        FUZZ_CHECK(answer.entries[i - 1].name < answer.entries[i].name);
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    // The request as a receiver makes it: set id, subdirectory, output folder, then the
    // files it holds with their sizes and hashes.
    auto request = [](std::string_view sub, const std::vector<std::pair<std::string, std::string>>& held) {
        ByteWriter w;
        w.u8(net::ID_DDT_DOWNLOAD_REQUEST);
        w.u16(7);
        // The cast keeps the low eight bits, so a text over 255 bytes would announce a wrong
        // length.
        w.u8(static_cast<uint8_t>(sub.size()));
        w.bytes(sub.data(), sub.size());
        // A zero length: the output subdirectory is empty.
        w.u8(0);
        w.u32(static_cast<uint32_t>(held.size()));
        for (const auto& [name, text] : held) {
            w.u8(static_cast<uint8_t>(name.size()));
            w.bytes(name.data(), name.size());
            w.u32(static_cast<uint32_t>(text.size()));
            const net::FileHash h = net::hashBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            w.bytes(h.data(), h.size());
        }
        return w.data;
    };
    seeds.add(request("", {}));
    // canyon.cfg is held as offered and drops out; the stale CopScout.cfg has 5 bytes against 12,
    // so six of the seven files are due.
    seeds.add(request("", {{"maps/canyon.cfg", "gravity = -16\n"}, {"cars/CopScout.cfg", "stale"}}));
    seeds.add(request("maps/", {{"canyon.sdf", "Scene { }\n"}}));
    // "../maplist.txt" equals no name below "cars/", so if the request is taken only
    // ScavengerScout.cfg is due.
    seeds.add(request("cars", {{"CopScout.cfg", "mass = 1000\n"}, {"../maplist.txt", "canyon\n"}}));
}
