// nodeimage: makes a synthetic template image for nodeplan from a layout
// file: filler bytes with every label of the layout at a place of its own,
// each followed by zeros up to its value size, stored scrambled with the
// template scrambler of the key material. See data/nodeplan-image.md.
#include "common/imagescrambler.h"
#include "common/keymaterial.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "nodeimage: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) return fail("usage: nodeimage <layout.cfg> <keymaterial.cfg> <seed> <length> <out.bin>");
    auto lines = common::readLines(argv[1]);
    auto materialText = common::readFile(argv[2]);
    if (!lines || !materialText) return fail("cannot read the layout or the key material");
    auto material = common::KeyMaterial::fromText(*materialText, argv[2]);
    std::string error;
    auto scramblers = common::ImageScramblers::create(material, &error);
    if (!scramblers) return fail(error);
    std::uint32_t seed = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const std::size_t wanted = std::stoul(argv[4]);
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };

    std::vector<std::uint8_t> image;
    for (const std::string& line : *lines) {
        auto fields = common::splitOn(line, '\t');
        if (fields.size() < 3) return fail("layout line with fewer than three fields: " + line);
        const std::string label(fields[0]);
        const std::size_t size = std::stoul(std::string(common::splitOn(fields[1], ':')[0]));
        if (size < label.size()) return fail("value of " + label + " is shorter than its label");
        const std::size_t gap = 32 + next() % 128;
        for (std::size_t i = 0; i < gap; ++i) image.push_back(next());
        image.insert(image.end(), label.begin(), label.end());
        image.insert(image.end(), size - label.size(), 0);
    }
    while (image.size() < wanted) image.push_back(next());
    // Every label must be found where it was put: no earlier copy in the filler.
    std::size_t at = 0;
    for (const std::string& line : *lines) {
        const std::string label(common::splitOn(line, '\t')[0]);
        auto it = std::search(image.begin(), image.end(), label.begin(), label.end());
        auto own =
            std::search(image.begin() + static_cast<std::ptrdiff_t>(at), image.end(), label.begin(), label.end());
        if (it != own) return fail("filler holds a copy of " + label + "; choose another seed");
        at = static_cast<std::size_t>(own - image.begin()) + label.size();
    }
    const std::size_t length = image.size();
    scramblers->encrypt_firmw(image);
    std::string out;
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out.append(image.begin(), image.end());
    auto r = common::writeWhole(argv[5], out, common::WriteMode::Create);
    if (!r) return fail(r.error);
    std::printf("%s: %zu image bytes, %zu labels\n", argv[5], length, lines->size());
    return 0;
}
