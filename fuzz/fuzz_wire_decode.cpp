// Fuzz target: the wire form's decoder. Arbitrary bytes are decoded; an
// error must leave no message behind, and a decoded message must encode to
// a form that decodes again to the same form. Nothing may leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/message_factory.h"
#include "container/nats/wire_form.h"
#include "fuzz/fuzz_check.h"

namespace {

using container::CMessage;
using container::CWireForm;
using container::WireError;

std::string FormOf(IEsbMessage* message) {
    std::string form;
    QV_FUZZ_CHECK(CWireForm::Encode(*CMessage::From(message), form), "encoding failed");
    return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    container::CMessageFactory factory;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const CWireForm::SDecoded decoded = CWireForm::Decode(bytes, size, factory);
    QV_FUZZ_CHECK((decoded.message == nullptr) == (decoded.error != WireError::kNone),
                  container::WireErrorText(decoded.error));
    if (decoded.message != nullptr) {
        const std::string form = FormOf(decoded.message);
        decoded.message->Release();
        const CWireForm::SDecoded again = CWireForm::Decode(form.data(), form.size(), factory);
        QV_FUZZ_CHECK(again.message != nullptr, container::WireErrorText(again.error));
        QV_FUZZ_CHECK(FormOf(again.message) == form, "a decoded form does not survive a round trip");
        again.message->Release();
    }
    QV_FUZZ_CHECK(factory.Problems().empty(), factory.Problems());
    return 0;
}
