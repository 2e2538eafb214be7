// Wiping secrets so that a released password leaves no readable copy in freed memory.
#include "base/secret.h"

namespace kestrune {

void WipeBytes(void* data, std::size_t size) {
  // Writes through a volatile pointer are observable behaviour: the optimiser keeps them.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace kestrune
