// The pre-decoding of a code buffer: instruction walk, handler choice, jump
// checks, the stack check and the release loop's decoded form.
#include "fuzz_target.h"

#include "core/memory_manager.h"
#include "vm/vm_buffer.h"

#include <cstring>

VQ_FUZZ_TARGET(predecode) {
    if (size > (1u << 20)) return 0;
    VMBuffer* buffer = new VMBuffer;
    buffer->m_size = static_cast<int32_t>(size);
    buffer->m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(size + 4, __FILE__, __LINE__, true));
    if (size > 0) std::memcpy(buffer->m_pBuffer, data, size);
    buffer->convertBuffer();
    delete buffer;
    return 0;
}
