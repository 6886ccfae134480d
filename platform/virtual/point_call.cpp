// The call of a preemption point (platform/preemption.h) while interleaving
// is on. It keeps every general register of the code around the point, so
// that the compiler needs no register of its own for a point and the common
// path keeps its values where they are. The point's two words come on the
// stack (the kind, then the place on top); the call saves the registers a
// C++ call may change, aligns the stack, calls Point and puts them back. The
// vector and x87 registers and the flags are declared changed at the point
// instead.
#include <bit>
#include <cstdint>

#include "platform/preemption.h"

#if !defined(PB_NO_VIRTUAL_TIME) && !defined(PB_NO_PREEMPTION_POINTS) && defined(__GNUC__) && defined(__cpp_lib_source_location) && \
    (defined(__x86_64__) && !defined(_WIN32) || defined(__i386__))

extern "C" [[gnu::used]] void pb_interleaving_point(uintptr_t kind, const void* place) {
  pb::platform::interleaving::Point(static_cast<pb::platform::SharedAccess>(kind),
                                    pb::platform::CodePlace{std::bit_cast<std::source_location>(place)});
}

#define PB_CALL_NAME PB_ASM_LABEL(__USER_LABEL_PREFIX__, pb_point_call)
#define PB_POINT_NAME PB_ASM_LABEL(__USER_LABEL_PREFIX__, pb_interleaving_point)

#if defined(__x86_64__)
// After the frame pointer: the return at 8, the place at 16, the kind at 24.
asm(".text\n"
    ".globl " PB_CALL_NAME "\n"
    ".hidden " PB_CALL_NAME "\n"
    ".type " PB_CALL_NAME ", @function\n"
    PB_CALL_NAME ":\n"
    "  push %rbp\n"
    "  mov %rsp, %rbp\n"
    "  push %rax\n  push %rcx\n  push %rdx\n  push %rsi\n  push %rdi\n"
    "  push %r8\n  push %r9\n  push %r10\n  push %r11\n"
    "  mov 24(%rbp), %rdi\n"
    "  mov 16(%rbp), %rsi\n"
    "  and $-16, %rsp\n"
    "  call " PB_POINT_NAME "\n"
    "  lea -72(%rbp), %rsp\n"
    "  pop %r11\n  pop %r10\n  pop %r9\n  pop %r8\n"
    "  pop %rdi\n  pop %rsi\n  pop %rdx\n  pop %rcx\n  pop %rax\n"
    "  pop %rbp\n"
    "  ret\n"
    ".size " PB_CALL_NAME ", .-" PB_CALL_NAME "\n");
#else
// After the frame pointer: the return at 4, the place at 8, the kind at 12.
// The C++ function is called with the stack aligned to 16 bytes.
asm(".text\n"
    ".globl " PB_CALL_NAME "\n"
#if !defined(_WIN32)
    ".hidden " PB_CALL_NAME "\n"
    ".type " PB_CALL_NAME ", @function\n"
#endif
    PB_CALL_NAME ":\n"
    "  push %ebp\n"
    "  mov %esp, %ebp\n"
    "  push %eax\n  push %ecx\n  push %edx\n"
    "  and $-16, %esp\n"
    "  sub $8, %esp\n"
    "  push 8(%ebp)\n"
    "  push 12(%ebp)\n"
    "  call " PB_POINT_NAME "\n"
    "  lea -12(%ebp), %esp\n"
    "  pop %edx\n  pop %ecx\n  pop %eax\n"
    "  pop %ebp\n"
    "  ret\n"
#if !defined(_WIN32)
    ".size " PB_CALL_NAME ", .-" PB_CALL_NAME "\n"
#endif
);
#endif

#endif
