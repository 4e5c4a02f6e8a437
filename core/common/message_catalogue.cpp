#include "core/common/message_catalogue.h"

namespace Common {

// No catalogue is shipped yet: every message is the empty text and no
// address belongs to a catalogue. The catalogue reader replaces these two.
const char16_t* GetMessageText(MessageKey) { return nullptr; }

bool IsCatalogueText(const void*) { return false; }

}  // namespace Common
