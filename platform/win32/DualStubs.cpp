// The slots of the dual interfaces' vtable halves (DualInterface.h). Slot k loads k and jumps to one
// routine that hands `this`, k and the caller's arguments to PelmorixDualCall. Members are __stdcall, so
// the callee pops the arguments: how many bytes depends on the member, and PelmorixDualCall returns that
// count beside the status (edx:eax), which the routine pops after the return address and `this`.
// Alone in its file: the assembler's section changes stay out of the compiler's own output.
#if defined(__i386__)
asm(R"(
    .text
    .globl _PelmorixDualStubs
    .balign 16
_PelmorixDualStubs:
    .set dualSlot, 0
    .rept 64
    .balign 16
    movl $dualSlot, %eax
    jmp PelmorixDualCommon
    .set dualSlot, dualSlot + 1
    .endr

PelmorixDualCommon:
    movl %esp, %ecx
    leal 8(%ecx), %edx
    pushl %edx
    pushl %eax
    pushl 4(%ecx)
    call _PelmorixDualCall
    addl $12, %esp
    popl %ecx
    leal 4(%esp,%edx), %esp
    jmp *%ecx
)");
#else
#error "the dual interface slots are written for 32-bit x86"
#endif
