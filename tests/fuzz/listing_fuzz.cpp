// Listing pages as the store's listings read them: the paged loop with its
// markers, the XML body, and the Swift forms of object, pseudo-directory
// and container entries. The input is a run of pages separated by form
// feeds ('\f'); each page is one HTTP answer (header lines, an empty line,
// the body), served to the listing's requests in turn, the last one again
// once they run out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/file/xml_document.h"
#include "core/file/xml_node.h"
#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/buf_ifile.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/traits.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<FuzzSupport::Answer> Pages(const std::uint8_t* data, std::size_t size) {
    std::vector<FuzzSupport::Answer> pages;
    std::size_t start = 0;
    for (;;) {
        const void* feed = start < size ? std::memchr(data + start, '\f', size - start) : nullptr;
        const std::size_t end = feed != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - data) : size;
        pages.push_back(FuzzSupport::ParseAnswer(data + start, end - start));
        if (feed == nullptr) break;
        start = end + 1;
    }
    return pages;
}

template <typename Run>
void Listing(const std::vector<FuzzSupport::Answer>& pages, bool administrator, Run run) {
    auto context = FuzzSupport::MakeContext(std::make_shared<FuzzSupport::ScriptedClient>(pages));
    context->administrator = administrator;
    try {
        std::shared_ptr<Network::Storage::Swift::Environment> environment =
            Network::Storage::Swift::CreateEnvironment(context, u"");
        run(*environment);
    } catch (const Common::Error& error) {
        (void)Common::ErrorToString(error);
    }
}

// The vocabulary's readers of listed entries, over the first page's body
// read as the store's answers are.
void ReadEntries(const std::string& body) {
    Network::Storage::buf_ifile<char> input(body.data(), body.size());
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    if (!ParseXmlDocument(root, input, line, column, XmlTextRules::Verbatim) || !root) return;
    const std::shared_ptr<Network::Storage::Traits> traits = Network::Storage::Swift::CreateTraits();
    for (const auto& child : root->children) {
        (void)traits->GetEntrySize(*child);
        (void)traits->GetEntryTime(*child);
        (void)traits->IsHiddenContainer(*child);
    }
    (void)traits->GetListingMarker(*root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Network::Storage::DirectoryEntryMap;
    const std::vector<FuzzSupport::Answer> pages = Pages(data, size);
    Listing(pages, false, [](Network::Storage::Swift::Environment& environment) {
        DirectoryEntryMap entries;
        environment.CreateFileEnumerator(entries, "c", "");
    });
    Listing(pages, false, [](Network::Storage::Swift::Environment& environment) {
        DirectoryEntryMap entries;
        environment.CreateFileEnumerator(entries, "c", "dir/");
    });
    Listing(pages, false, [](Network::Storage::Swift::Environment& environment) {
        DirectoryEntryMap entries;
        environment.CreateContainerEnumerator(entries);
    });
    Listing(pages, true, [](Network::Storage::Swift::Environment& environment) {
        DirectoryEntryMap entries;
        environment.CreateContainerEnumerator(entries);
    });
    Listing(pages, false, [](Network::Storage::Swift::Environment& environment) {
        (void)environment.CheckExists("c", "dir");
    });
    ReadEntries(pages.front().body);
    return 0;
}
