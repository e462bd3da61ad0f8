// Prints a form description the program carries, in the text form, as the
// embedded-data loader reads it: decoded, converted and with every text in
// the current message language (LC_ALL, LC_MESSAGES or LANG).
//
//   formdump CLASS     the descriptions read for CLASS: for a class the
//                      program knows, those of its ancestors below TForm
//                      first, then its own
//   formdump --list    every form and bitmap: name, encoding, stored bytes
//
// Exit status: 0 when printed, 1 when the description is missing or cannot
// be read, 2 for a usage error.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "components/foundation/data_loader.h"
#include "platform/classes/class_registry.h"
#include "platform/core/exceptions.h"
#include "platform/os/safe_file.h"
#include "platform/textform/textform.h"
#include "platform/ui/forms.h"

namespace {

using namespace Quorvelutils;

int usage() {
    std::fputs("usage: formdump CLASS | --list\n", stderr);
    return 2;
}

int list() {
    data_loader_t* loader = data_loader();
    for (int i = 0; i < loader->count(); ++i) {
        data_storage_t* s = loader->storage(i);
        const int64_t size = s->_storing_type() == dsMemory ? s->_data_size() : -1;
        std::printf("%-24s %-7s %lld\n", s->resource_name().c_str(), s->encoding == deBase64 ? "base64" : "bytes",
                    static_cast<long long>(size));
    }
    return 0;
}

// The names whose descriptions a form of the class reads, most basic first.
std::vector<std::string> chain(const std::string& name) {
    vcl::TClass cls = vcl::GetClass(name);
    if (!cls || !cls->InheritsFrom(vcl::TCustomForm::StaticClass())) return {name};
    std::vector<std::string> names;
    for (; cls && cls != vcl::TForm::StaticClass() && cls != vcl::TCustomForm::StaticClass();
         cls = cls->ClassParent())
        if (cls->ClassName().empty() || cls->ClassName().back() != '%') names.insert(names.begin(), cls->ClassName());
    return names;
}

int dump(const std::string& name) {
    for (const std::string& part : chain(name)) {
        data_storage_t* storage = data_loader()->get_storage(part);
        if (!storage) {
            std::fprintf(stderr, "formdump: no description of '%s'\n", part.c_str());
            return 1;
        }
        const std::string binary = data_loader_t::read_bytes(*storage, true);
        if (binary.empty()) {
            std::printf("// %s: no description of its own\n", part.c_str());
            continue;
        }
        vcl::TStringStream in(binary), out;
        vcl::ObjectBinaryToText(&in, &out);
        std::fwrite(out.DataString().data(), 1, out.DataString().size(), stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    std::setlocale(LC_ALL, "");
    if (argc != 2) return usage();
    const std::string arg = argv[1];
    try {
        if (arg == "--list") return list();
        if (arg.empty() || arg[0] == '-') return usage();
        return dump(arg);
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "formdump: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        return 1;
    }
}
