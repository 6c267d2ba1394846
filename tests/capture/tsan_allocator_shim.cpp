// ThreadSanitizer build only: image buffers come from the C allocator, which
// the sanitizer watches, instead of mimalloc, which it does not. Otherwise a
// frame buffer freed on the detection thread and handed out again on the
// capture thread looks like a race.
#include <cstdlib>

extern "C" void* mi_malloc_aligned(size_t size, size_t alignment) {
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded ? rounded : alignment);
}

extern "C" void mi_free(void* p) { std::free(p); }
