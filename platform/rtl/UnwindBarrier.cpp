// UnwindBarrier: a C++ exception leaves every frame with the registers it had at the throw, also
// while a debugger is attached (64-bit Windows; the 32-bit build unwinds by DWARF tables instead).
//
// An exception raised in a process that a debugger holds goes to the debugger first; when the
// debugger passes it on, the system dispatches it from KiUserExceptionDispatcher. The unwind data of
// that dispatcher frame (as Wine has it) hands the unwinder rbp as the register held on entry to the
// dispatcher, which is 0, not rbp as it was at the raise. A frame whose rbp no callee between it and
// the raise has saved then resumes in its handler or clean-up with rbp = 0: any value it kept there
// (for instance the address of a member to destroy) is lost, and the program crashes only under the
// debugger. GCC's raise path (__cxa_throw, __cxa_rethrow, the unwinder's entry points) saves no rbp.
//
// The build links with --wrap for the two entry points through which every C++ raise passes (the
// thrower's __cxa_throw and the rethrows): the barrier frames below save rbp where the unwinder reads
// it, so the frames above them get their own back. The unwind data is written here by hand so that
// the save cannot be optimised away.

#if defined(__x86_64__) && defined(__SEH__)

#define PEL_UNWIND_BARRIER(name)                              \
  asm(".text\n"                                               \
      ".globl __wrap_" #name "\n"                             \
      ".def __wrap_" #name "; .scl 2; .type 32; .endef\n"     \
      ".seh_proc __wrap_" #name "\n"                          \
      "__wrap_" #name ":\n"                                   \
      "  pushq %rbp\n"                                        \
      "  .seh_pushreg %rbp\n"                                 \
      "  subq $32, %rsp\n" /* the callee's home area */       \
      "  .seh_stackalloc 32\n"                                \
      "  .seh_endprologue\n"                                  \
      "  call __real_" #name "\n"                             \
      "  addq $32, %rsp\n"                                    \
      "  popq %rbp\n"                                         \
      "  ret\n"                                               \
      ".seh_endproc\n");

PEL_UNWIND_BARRIER(_Unwind_RaiseException)
PEL_UNWIND_BARRIER(_Unwind_Resume_or_Rethrow)

#endif
