// Fuzz target: the wire form's decoder. Arbitrary bytes are decoded; an
// error must leave no message behind, and a decoded message must encode to
// a form that decodes again to the same form. Nothing may leak. Texts read
// as str are written as bin, a byte longer for a short one, so a payload
// within that growth of the size limit may decode and not encode again.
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

// One byte for each text a message holds: its items' and its notes.
constexpr size_t kStrToBinGrowth = CMessage::kItemCapacity * container::CItem::kTextCapacity + CWireForm::kMaxNotes;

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
        std::string form;
        const bool encoded = CWireForm::Encode(*CMessage::From(decoded.message), form);
        decoded.message->Release();
        QV_FUZZ_CHECK(encoded || size + kStrToBinGrowth > CWireForm::kMaxPayload, "encoding failed");
        if (encoded) {
            const CWireForm::SDecoded again = CWireForm::Decode(form.data(), form.size(), factory);
            QV_FUZZ_CHECK(again.message != nullptr, container::WireErrorText(again.error));
            QV_FUZZ_CHECK(FormOf(again.message) == form, "a decoded form does not survive a round trip");
            again.message->Release();
        }
    }
    QV_FUZZ_CHECK(factory.Problems().empty(), factory.Problems());
    return 0;
}
