// Binary component streams from arbitrary bytes: read into the sample
// component as the stream's root (once as they are, once with every class
// name taken for the sample class and an error hook that swallows every
// property's error), read as a component of the class the stream names, and
// converted to text.
#include "fuzz/fuzz_target.h"

#include <string>

#include "platform/streaming/filer.h"
#include "platform/streaming/test_components.h"
#include "platform/textform/textform.h"

namespace {

using namespace vcl;
using namespace vcl_test;

// Every error of the class library is a refusal of the input: a stream can
// name a class, a component name or a property value the reader refuses.
void read_into_sample(const std::string& bytes, bool swallow) {
    TStringStream in(bytes);
    TOwned<TSampleComponent> root(Create<TSampleComponent>());
    TReader reader(&in);
    if (swallow) {
        reader.OnError = [](TReader*, const std::string&, bool& handled) { handled = true; };
        reader.OnFindComponentClass = [](TReader*, const std::string&, TClass& cls) {
            cls = TSampleComponent::StaticClass();
        };
    }
    try {
        reader.ReadRootComponent(root.get());
    } catch (const Exception&) {
    }
}

void read_as_stored_class(const std::string& bytes) {
    TStringStream in(bytes);
    try {
        TOwned<TComponent> c(in.ReadComponent(nullptr));
    } catch (const Exception&) {
    }
}

}  // namespace

TESSAFORM_FUZZ_TARGET(component_stream) {
    static const bool registered = (RegisterSampleClasses(), true);
    (void)registered;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    read_into_sample(bytes, false);
    read_into_sample(bytes, true);
    read_as_stored_class(bytes);
    // Bad bytes are a read error; floats the text cannot hold a write error.
    TStringStream in(bytes), out;
    try {
        ObjectBinaryToText(&in, &out);
    } catch (const EReadError&) {
    } catch (const EWriteError&) {
    }
    return 0;
}
