// Table-driven decoder for the console CPU's instruction set (MIPS III with 32-bit
// addressing, big-endian), coprocessor 0 and the FPU included.
//
// Every 32-bit word decodes to exactly one InstrId. Encodings outside the instruction set,
// and encodings whose must-be-zero fields are not zero, decode to InstrId::invalid; decoding
// never fails and never throws.
//
// Of the assembler's pseudo-instructions the decoder reports exactly three: nop (the word 0),
// b (beq with both registers zero) and negu (subu with rs zero). Everything else arrives as
// the underlying instruction (beqz as beq, move as or/addu/daddu, bal as bgezal, neg as sub).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace VXATavrin {

// X(id, mnemonic, format, flags)
// The formats and flags are described below. The id names follow the mnemonics with '.'
// replaced by '_' and a trailing '_' where the mnemonic is a C++ keyword.
#define VXATAVRIN_INSTRUCTIONS(X)                                                                            \
    X(invalid, "invalid", Invalid, 0)                                                                        \
    /* pseudo-instructions */                                                                                \
    X(nop, "nop", None, 0)                                                                                   \
    X(b, "b", Target, F_BRANCH)                                                                              \
    X(negu, "negu", RdRt, F_WRD | F_RRT)                                                                     \
    /* jumps */                                                                                              \
    X(j, "j", JumpTarget, F_JUMP)                                                                            \
    X(jal, "jal", JumpTarget, F_JUMP | F_LINK)                                                               \
    X(jr, "jr", Rs, F_JUMP | F_RRS)                                                                          \
    X(jalr, "jalr", Jalr, F_JUMP | F_LINK | F_WRD | F_RRS)                                                   \
    /* conditional branches */                                                                               \
    X(beq, "beq", RsRtTarget, F_BRANCH | F_RRS | F_RRT)                                                      \
    X(bne, "bne", RsRtTarget, F_BRANCH | F_RRS | F_RRT)                                                      \
    X(blez, "blez", RsTarget, F_BRANCH | F_RRS)                                                              \
    X(bgtz, "bgtz", RsTarget, F_BRANCH | F_RRS)                                                              \
    X(beql, "beql", RsRtTarget, F_BRANCH | F_LIKELY | F_RRS | F_RRT)                                         \
    X(bnel, "bnel", RsRtTarget, F_BRANCH | F_LIKELY | F_RRS | F_RRT)                                         \
    X(blezl, "blezl", RsTarget, F_BRANCH | F_LIKELY | F_RRS)                                                 \
    X(bgtzl, "bgtzl", RsTarget, F_BRANCH | F_LIKELY | F_RRS)                                                 \
    X(bltz, "bltz", RsTarget, F_BRANCH | F_RRS)                                                              \
    X(bgez, "bgez", RsTarget, F_BRANCH | F_RRS)                                                              \
    X(bltzl, "bltzl", RsTarget, F_BRANCH | F_LIKELY | F_RRS)                                                 \
    X(bgezl, "bgezl", RsTarget, F_BRANCH | F_LIKELY | F_RRS)                                                 \
    X(bltzal, "bltzal", RsTarget, F_BRANCH | F_LINK | F_RRS)                                                 \
    X(bgezal, "bgezal", RsTarget, F_BRANCH | F_LINK | F_RRS)                                                 \
    X(bltzall, "bltzall", RsTarget, F_BRANCH | F_LINK | F_LIKELY | F_RRS)                                    \
    X(bgezall, "bgezall", RsTarget, F_BRANCH | F_LINK | F_LIKELY | F_RRS)                                    \
    /* immediate arithmetic and logic */                                                                     \
    X(addi, "addi", RtRsImm, F_WRT | F_RRS)                                                                  \
    X(addiu, "addiu", RtRsImm, F_WRT | F_RRS)                                                                \
    X(slti, "slti", RtRsImm, F_WRT | F_RRS)                                                                  \
    X(sltiu, "sltiu", RtRsImm, F_WRT | F_RRS)                                                                \
    X(andi, "andi", RtRsImmU, F_WRT | F_RRS)                                                                 \
    X(ori, "ori", RtRsImmU, F_WRT | F_RRS)                                                                   \
    X(xori, "xori", RtRsImmU, F_WRT | F_RRS)                                                                 \
    X(lui, "lui", RtImmU, F_WRT)                                                                             \
    X(daddi, "daddi", RtRsImm, F_WRT | F_RRS)                                                                \
    X(daddiu, "daddiu", RtRsImm, F_WRT | F_RRS)                                                              \
    /* loads and stores */                                                                                   \
    X(lb, "lb", RtMem, F_WRT | F_RRS | F_LOAD)                                                               \
    X(lh, "lh", RtMem, F_WRT | F_RRS | F_LOAD)                                                               \
    X(lwl, "lwl", RtMem, F_WRT | F_RRS | F_RRT | F_LOAD)                                                     \
    X(lw, "lw", RtMem, F_WRT | F_RRS | F_LOAD)                                                               \
    X(lbu, "lbu", RtMem, F_WRT | F_RRS | F_LOAD)                                                             \
    X(lhu, "lhu", RtMem, F_WRT | F_RRS | F_LOAD)                                                             \
    X(lwr, "lwr", RtMem, F_WRT | F_RRS | F_RRT | F_LOAD)                                                     \
    X(lwu, "lwu", RtMem, F_WRT | F_RRS | F_LOAD)                                                             \
    X(ldl, "ldl", RtMem, F_WRT | F_RRS | F_RRT | F_LOAD)                                                     \
    X(ldr, "ldr", RtMem, F_WRT | F_RRS | F_RRT | F_LOAD)                                                     \
    X(ld, "ld", RtMem, F_WRT | F_RRS | F_LOAD)                                                               \
    X(ll, "ll", RtMem, F_WRT | F_RRS | F_LOAD)                                                               \
    X(lld, "lld", RtMem, F_WRT | F_RRS | F_LOAD)                                                             \
    X(sb, "sb", RtMem, F_RRS | F_RRT | F_STORE)                                                              \
    X(sh, "sh", RtMem, F_RRS | F_RRT | F_STORE)                                                              \
    X(swl, "swl", RtMem, F_RRS | F_RRT | F_STORE)                                                            \
    X(sw, "sw", RtMem, F_RRS | F_RRT | F_STORE)                                                              \
    X(sdl, "sdl", RtMem, F_RRS | F_RRT | F_STORE)                                                            \
    X(sdr, "sdr", RtMem, F_RRS | F_RRT | F_STORE)                                                            \
    X(swr, "swr", RtMem, F_RRS | F_RRT | F_STORE)                                                            \
    X(sd, "sd", RtMem, F_RRS | F_RRT | F_STORE)                                                              \
    X(sc, "sc", RtMem, F_WRT | F_RRS | F_RRT | F_STORE)                                                      \
    X(scd, "scd", RtMem, F_WRT | F_RRS | F_RRT | F_STORE)                                                    \
    X(lwc1, "lwc1", FtMem, F_RRS | F_LOAD | F_FPU)                                                           \
    X(ldc1, "ldc1", FtMem, F_RRS | F_LOAD | F_FPU)                                                           \
    X(swc1, "swc1", FtMem, F_RRS | F_STORE | F_FPU)                                                          \
    X(sdc1, "sdc1", FtMem, F_RRS | F_STORE | F_FPU)                                                          \
    X(lwc2, "lwc2", Cop2Mem, F_RRS | F_LOAD)                                                                 \
    X(ldc2, "ldc2", Cop2Mem, F_RRS | F_LOAD)                                                                 \
    X(swc2, "swc2", Cop2Mem, F_RRS | F_STORE)                                                                \
    X(sdc2, "sdc2", Cop2Mem, F_RRS | F_STORE)                                                                \
    X(cache, "cache", CacheMem, F_RRS)                                                                       \
    /* register shifts, arithmetic and logic */                                                              \
    X(sll, "sll", RdRtSa, F_WRD | F_RRT)                                                                     \
    X(srl, "srl", RdRtSa, F_WRD | F_RRT)                                                                     \
    X(sra, "sra", RdRtSa, F_WRD | F_RRT)                                                                     \
    X(sllv, "sllv", RdRtRs, F_WRD | F_RRS | F_RRT)                                                           \
    X(srlv, "srlv", RdRtRs, F_WRD | F_RRS | F_RRT)                                                           \
    X(srav, "srav", RdRtRs, F_WRD | F_RRS | F_RRT)                                                           \
    X(dsll, "dsll", RdRtSa, F_WRD | F_RRT)                                                                   \
    X(dsrl, "dsrl", RdRtSa, F_WRD | F_RRT)                                                                   \
    X(dsra, "dsra", RdRtSa, F_WRD | F_RRT)                                                                   \
    X(dsll32, "dsll32", RdRtSa, F_WRD | F_RRT)                                                               \
    X(dsrl32, "dsrl32", RdRtSa, F_WRD | F_RRT)                                                               \
    X(dsra32, "dsra32", RdRtSa, F_WRD | F_RRT)                                                               \
    X(dsllv, "dsllv", RdRtRs, F_WRD | F_RRS | F_RRT)                                                         \
    X(dsrlv, "dsrlv", RdRtRs, F_WRD | F_RRS | F_RRT)                                                         \
    X(dsrav, "dsrav", RdRtRs, F_WRD | F_RRS | F_RRT)                                                         \
    X(add, "add", RdRsRt, F_WRD | F_RRS | F_RRT)                                                             \
    X(addu, "addu", RdRsRt, F_WRD | F_RRS | F_RRT)                                                           \
    X(sub, "sub", RdRsRt, F_WRD | F_RRS | F_RRT)                                                             \
    X(subu, "subu", RdRsRt, F_WRD | F_RRS | F_RRT)                                                           \
    X(and_, "and", RdRsRt, F_WRD | F_RRS | F_RRT)                                                            \
    X(or_, "or", RdRsRt, F_WRD | F_RRS | F_RRT)                                                              \
    X(xor_, "xor", RdRsRt, F_WRD | F_RRS | F_RRT)                                                            \
    X(nor, "nor", RdRsRt, F_WRD | F_RRS | F_RRT)                                                             \
    X(slt, "slt", RdRsRt, F_WRD | F_RRS | F_RRT)                                                             \
    X(sltu, "sltu", RdRsRt, F_WRD | F_RRS | F_RRT)                                                           \
    X(dadd, "dadd", RdRsRt, F_WRD | F_RRS | F_RRT)                                                           \
    X(daddu, "daddu", RdRsRt, F_WRD | F_RRS | F_RRT)                                                         \
    X(dsub, "dsub", RdRsRt, F_WRD | F_RRS | F_RRT)                                                           \
    X(dsubu, "dsubu", RdRsRt, F_WRD | F_RRS | F_RRT)                                                         \
    /* multiply and divide */                                                                                \
    X(mfhi, "mfhi", Rd, F_WRD | F_RHILO)                                                                     \
    X(mthi, "mthi", Rs, F_RRS | F_WHILO)                                                                     \
    X(mflo, "mflo", Rd, F_WRD | F_RHILO)                                                                     \
    X(mtlo, "mtlo", Rs, F_RRS | F_WHILO)                                                                     \
    X(mult, "mult", RsRt, F_RRS | F_RRT | F_WHILO)                                                           \
    X(multu, "multu", RsRt, F_RRS | F_RRT | F_WHILO)                                                         \
    X(div, "div", ZeroRsRt, F_RRS | F_RRT | F_WHILO)                                                         \
    X(divu, "divu", ZeroRsRt, F_RRS | F_RRT | F_WHILO)                                                       \
    X(dmult, "dmult", RsRt, F_RRS | F_RRT | F_WHILO)                                                         \
    X(dmultu, "dmultu", RsRt, F_RRS | F_RRT | F_WHILO)                                                       \
    X(ddiv, "ddiv", ZeroRsRt, F_RRS | F_RRT | F_WHILO)                                                       \
    X(ddivu, "ddivu", ZeroRsRt, F_RRS | F_RRT | F_WHILO)                                                     \
    /* system, traps and synchronisation */                                                                  \
    X(syscall, "syscall", SyscallCode, F_TRAP)                                                               \
    X(break_, "break", BreakCode, F_TRAP)                                                                    \
    X(sync, "sync", None, 0)                                                                                 \
    X(tge, "tge", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                          \
    X(tgeu, "tgeu", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                        \
    X(tlt, "tlt", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                          \
    X(tltu, "tltu", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                        \
    X(teq, "teq", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                          \
    X(tne, "tne", RsRtCode, F_TRAP | F_RRS | F_RRT)                                                          \
    X(tgei, "tgei", RsImm, F_TRAP | F_RRS)                                                                   \
    X(tgeiu, "tgeiu", RsImm, F_TRAP | F_RRS)                                                                 \
    X(tlti, "tlti", RsImm, F_TRAP | F_RRS)                                                                   \
    X(tltiu, "tltiu", RsImm, F_TRAP | F_RRS)                                                                 \
    X(teqi, "teqi", RsImm, F_TRAP | F_RRS)                                                                   \
    X(tnei, "tnei", RsImm, F_TRAP | F_RRS)                                                                   \
    /* coprocessor 0 */                                                                                      \
    X(mfc0, "mfc0", RtCop0, F_WRT | F_COP0)                                                                  \
    X(dmfc0, "dmfc0", RtCop0, F_WRT | F_COP0)                                                                \
    X(cfc0, "cfc0", RtCop0, F_WRT | F_COP0)                                                                  \
    X(mtc0, "mtc0", RtCop0, F_RRT | F_COP0)                                                                  \
    X(dmtc0, "dmtc0", RtCop0, F_RRT | F_COP0)                                                                \
    X(ctc0, "ctc0", RtCop0, F_RRT | F_COP0)                                                                  \
    X(bc0f, "bc0f", Target, F_BRANCH | F_COP0)                                                               \
    X(bc0t, "bc0t", Target, F_BRANCH | F_COP0)                                                               \
    X(bc0fl, "bc0fl", Target, F_BRANCH | F_LIKELY | F_COP0)                                                  \
    X(bc0tl, "bc0tl", Target, F_BRANCH | F_LIKELY | F_COP0)                                                  \
    X(tlbr, "tlbr", None, F_COP0)                                                                            \
    X(tlbwi, "tlbwi", None, F_COP0)                                                                          \
    X(tlbwr, "tlbwr", None, F_COP0)                                                                          \
    X(tlbp, "tlbp", None, F_COP0)                                                                            \
    X(eret, "eret", None, F_COP0)                                                                            \
    X(wait, "wait", None, F_COP0)                                                                            \
    /* FPU moves and branches */                                                                             \
    X(mfc1, "mfc1", RtFs, F_WRT | F_FPU)                                                                     \
    X(dmfc1, "dmfc1", RtFs, F_WRT | F_FPU)                                                                   \
    X(cfc1, "cfc1", RtFcr, F_WRT | F_FPU)                                                                    \
    X(mtc1, "mtc1", RtFs, F_RRT | F_FPU)                                                                     \
    X(dmtc1, "dmtc1", RtFs, F_RRT | F_FPU)                                                                   \
    X(ctc1, "ctc1", RtFcr, F_RRT | F_FPU)                                                                    \
    X(bc1f, "bc1f", Target, F_BRANCH | F_FPU)                                                                \
    X(bc1t, "bc1t", Target, F_BRANCH | F_FPU)                                                                \
    X(bc1fl, "bc1fl", Target, F_BRANCH | F_LIKELY | F_FPU)                                                   \
    X(bc1tl, "bc1tl", Target, F_BRANCH | F_LIKELY | F_FPU)                                                   \
    /* FPU arithmetic */                                                                                     \
    X(add_s, "add.s", FdFsFt, F_FPU)                                                                         \
    X(sub_s, "sub.s", FdFsFt, F_FPU)                                                                         \
    X(mul_s, "mul.s", FdFsFt, F_FPU)                                                                         \
    X(div_s, "div.s", FdFsFt, F_FPU)                                                                         \
    X(sqrt_s, "sqrt.s", FdFs, F_FPU)                                                                         \
    X(abs_s, "abs.s", FdFs, F_FPU)                                                                           \
    X(mov_s, "mov.s", FdFs, F_FPU)                                                                           \
    X(neg_s, "neg.s", FdFs, F_FPU)                                                                           \
    X(add_d, "add.d", FdFsFt, F_FPU)                                                                         \
    X(sub_d, "sub.d", FdFsFt, F_FPU)                                                                         \
    X(mul_d, "mul.d", FdFsFt, F_FPU)                                                                         \
    X(div_d, "div.d", FdFsFt, F_FPU)                                                                         \
    X(sqrt_d, "sqrt.d", FdFs, F_FPU)                                                                         \
    X(abs_d, "abs.d", FdFs, F_FPU)                                                                           \
    X(mov_d, "mov.d", FdFs, F_FPU)                                                                           \
    X(neg_d, "neg.d", FdFs, F_FPU)                                                                           \
    /* FPU conversions */                                                                                    \
    X(round_l_s, "round.l.s", FdFs, F_FPU)                                                                   \
    X(trunc_l_s, "trunc.l.s", FdFs, F_FPU)                                                                   \
    X(ceil_l_s, "ceil.l.s", FdFs, F_FPU)                                                                     \
    X(floor_l_s, "floor.l.s", FdFs, F_FPU)                                                                   \
    X(round_w_s, "round.w.s", FdFs, F_FPU)                                                                   \
    X(trunc_w_s, "trunc.w.s", FdFs, F_FPU)                                                                   \
    X(ceil_w_s, "ceil.w.s", FdFs, F_FPU)                                                                     \
    X(floor_w_s, "floor.w.s", FdFs, F_FPU)                                                                   \
    X(round_l_d, "round.l.d", FdFs, F_FPU)                                                                   \
    X(trunc_l_d, "trunc.l.d", FdFs, F_FPU)                                                                   \
    X(ceil_l_d, "ceil.l.d", FdFs, F_FPU)                                                                     \
    X(floor_l_d, "floor.l.d", FdFs, F_FPU)                                                                   \
    X(round_w_d, "round.w.d", FdFs, F_FPU)                                                                   \
    X(trunc_w_d, "trunc.w.d", FdFs, F_FPU)                                                                   \
    X(ceil_w_d, "ceil.w.d", FdFs, F_FPU)                                                                     \
    X(floor_w_d, "floor.w.d", FdFs, F_FPU)                                                                   \
    X(cvt_d_s, "cvt.d.s", FdFs, F_FPU)                                                                       \
    X(cvt_w_s, "cvt.w.s", FdFs, F_FPU)                                                                       \
    X(cvt_l_s, "cvt.l.s", FdFs, F_FPU)                                                                       \
    X(cvt_s_d, "cvt.s.d", FdFs, F_FPU)                                                                       \
    X(cvt_w_d, "cvt.w.d", FdFs, F_FPU)                                                                       \
    X(cvt_l_d, "cvt.l.d", FdFs, F_FPU)                                                                       \
    X(cvt_s_w, "cvt.s.w", FdFs, F_FPU)                                                                       \
    X(cvt_d_w, "cvt.d.w", FdFs, F_FPU)                                                                       \
    X(cvt_s_l, "cvt.s.l", FdFs, F_FPU)                                                                       \
    X(cvt_d_l, "cvt.d.l", FdFs, F_FPU)                                                                       \
    /* FPU compares: the sixteen conditions in encoding order, single then double */                         \
    X(c_f_s, "c.f.s", FsFt, F_FPU)                                                                           \
    X(c_un_s, "c.un.s", FsFt, F_FPU)                                                                         \
    X(c_eq_s, "c.eq.s", FsFt, F_FPU)                                                                         \
    X(c_ueq_s, "c.ueq.s", FsFt, F_FPU)                                                                       \
    X(c_olt_s, "c.olt.s", FsFt, F_FPU)                                                                       \
    X(c_ult_s, "c.ult.s", FsFt, F_FPU)                                                                       \
    X(c_ole_s, "c.ole.s", FsFt, F_FPU)                                                                       \
    X(c_ule_s, "c.ule.s", FsFt, F_FPU)                                                                       \
    X(c_sf_s, "c.sf.s", FsFt, F_FPU)                                                                         \
    X(c_ngle_s, "c.ngle.s", FsFt, F_FPU)                                                                     \
    X(c_seq_s, "c.seq.s", FsFt, F_FPU)                                                                       \
    X(c_ngl_s, "c.ngl.s", FsFt, F_FPU)                                                                       \
    X(c_lt_s, "c.lt.s", FsFt, F_FPU)                                                                         \
    X(c_nge_s, "c.nge.s", FsFt, F_FPU)                                                                       \
    X(c_le_s, "c.le.s", FsFt, F_FPU)                                                                         \
    X(c_ngt_s, "c.ngt.s", FsFt, F_FPU)                                                                       \
    X(c_f_d, "c.f.d", FsFt, F_FPU)                                                                           \
    X(c_un_d, "c.un.d", FsFt, F_FPU)                                                                         \
    X(c_eq_d, "c.eq.d", FsFt, F_FPU)                                                                         \
    X(c_ueq_d, "c.ueq.d", FsFt, F_FPU)                                                                       \
    X(c_olt_d, "c.olt.d", FsFt, F_FPU)                                                                       \
    X(c_ult_d, "c.ult.d", FsFt, F_FPU)                                                                       \
    X(c_ole_d, "c.ole.d", FsFt, F_FPU)                                                                       \
    X(c_ule_d, "c.ule.d", FsFt, F_FPU)                                                                       \
    X(c_sf_d, "c.sf.d", FsFt, F_FPU)                                                                         \
    X(c_ngle_d, "c.ngle.d", FsFt, F_FPU)                                                                     \
    X(c_seq_d, "c.seq.d", FsFt, F_FPU)                                                                       \
    X(c_ngl_d, "c.ngl.d", FsFt, F_FPU)                                                                       \
    X(c_lt_d, "c.lt.d", FsFt, F_FPU)                                                                         \
    X(c_nge_d, "c.nge.d", FsFt, F_FPU)                                                                       \
    X(c_le_d, "c.le.d", FsFt, F_FPU)                                                                         \
    X(c_ngt_d, "c.ngt.d", FsFt, F_FPU)                                                                       \
    /* coprocessor 2 moves and branches (no such unit on the console; decoded so that */                     \
    /* they are reported by name) */                                                                         \
    X(mfc2, "mfc2", RtCop2, F_WRT)                                                                           \
    X(dmfc2, "dmfc2", RtCop2, F_WRT)                                                                         \
    X(cfc2, "cfc2", RtCop2, F_WRT)                                                                           \
    X(mtc2, "mtc2", RtCop2, F_RRT)                                                                           \
    X(dmtc2, "dmtc2", RtCop2, F_RRT)                                                                         \
    X(ctc2, "ctc2", RtCop2, F_RRT)                                                                           \
    X(bc2f, "bc2f", Target, F_BRANCH)                                                                        \
    X(bc2t, "bc2t", Target, F_BRANCH)                                                                        \
    X(bc2fl, "bc2fl", Target, F_BRANCH | F_LIKELY)                                                           \
    X(bc2tl, "bc2tl", Target, F_BRANCH | F_LIKELY)

enum class InstrId : uint16_t {
#define VXATAVRIN_X_ID(id, name, format, flags) id,
    VXATAVRIN_INSTRUCTIONS(VXATAVRIN_X_ID)
#undef VXATAVRIN_X_ID
};

inline constexpr std::size_t instr_id_count = 0
#define VXATAVRIN_X_COUNT(id, name, format, flags) +1
    VXATAVRIN_INSTRUCTIONS(VXATAVRIN_X_COUNT)
#undef VXATAVRIN_X_COUNT
    ;

// How an instruction's operands are laid out (and printed).
enum class InstrFormat : uint8_t {
    Invalid,     // .word 0x...
    None,        // no operands
    Target,      // branch target
    JumpTarget,  // 26-bit jump target in the current 256 MiB region
    Rs,          // rs
    Rd,          // rd
    Jalr,        // [rd,]rs (rd omitted when it is ra)
    RdRt,        // rd,rt
    RsRt,        // rs,rt
    ZeroRsRt,    // zero,rs,rt (the rd field, always zero)
    RdRsRt,      // rd,rs,rt
    RdRtRs,      // rd,rt,rs (variable shifts)
    RdRtSa,      // rd,rt,sa
    RsRtTarget,  // rs,rt,target
    RsTarget,    // rs,target
    RtRsImm,     // rt,rs,signed immediate
    RtRsImmU,    // rt,rs,unsigned immediate
    RtImmU,      // rt,unsigned immediate (lui)
    RsImm,       // rs,signed immediate (trap immediate)
    RtMem,       // rt,offset(rs)
    FtMem,       // $ft,offset(rs)
    Cop2Mem,     // $rt,offset(rs)
    CacheMem,    // operation,offset(rs)
    SyscallCode, // [code]
    BreakCode,   // [code[,code]]
    RsRtCode,    // rs,rt[,code]
    RtCop0,      // rt,$rd
    RtCop2,      // rt,$rd
    RtFs,        // rt,$fs
    RtFcr,       // rt,FPU control register
    FdFsFt,      // $fd,$fs,$ft
    FdFs,        // $fd,$fs
    FsFt,        // $fs,$ft
};

// Per-instruction flags.
enum InstrFlag : uint32_t {
    F_WRD = 1u << 0,    // writes the general register rd
    F_WRT = 1u << 1,    // writes the general register rt
    F_RRS = 1u << 2,    // reads rs
    F_RRT = 1u << 3,    // reads rt
    F_BRANCH = 1u << 4, // PC-relative branch (conditional, or b)
    F_JUMP = 1u << 5,   // j, jal, jr, jalr
    F_LINK = 1u << 6,   // also writes a return address
    F_LIKELY = 1u << 7, // the delay slot runs only when the branch is taken
    F_LOAD = 1u << 8,
    F_STORE = 1u << 9,
    F_FPU = 1u << 10,   // uses the FPU (coprocessor 1)
    F_COP0 = 1u << 11,  // uses coprocessor 0
    F_TRAP = 1u << 12,  // syscall, break and the conditional traps
    F_RHILO = 1u << 13, // reads hi or lo
    F_WHILO = 1u << 14, // writes hi and/or lo
};

// What an instruction does to control flow.
enum class BranchClass : uint8_t {
    None,         // falls through
    Conditional,  // PC-relative conditional branch (including the linking bgezal family)
    Always,       // b: PC-relative, always taken
    Jump,         // j
    Call,         // jal
    JumpRegister, // jr
    CallRegister, // jalr
};

// The operands an instruction names, in printed order.
enum class OperandRole : uint8_t {
    Rs,
    Rt,
    Rd,
    Sa,
    Fs,
    Ft,
    Fd,
    FpuControl, // the FPU control register number (rd field)
    Cop0Reg,    // a coprocessor 0 register number (rd field)
    Cop2Reg,    // a coprocessor 2 register number (rd field)
    Cop2Data,   // a coprocessor 2 register named by the rt field (lwc2 ...)
    Immediate,  // the 16-bit immediate, sign-extended
    ImmediateU, // the 16-bit immediate, zero-extended
    MemOffset,  // the 16-bit immediate as a signed offset from the base register rs
    Target,     // branch or jump target address
    CacheOp,    // the cache operation (rt field)
    Code,       // the code field of syscall, break and the register traps
};

struct InstrDescriptor {
    std::string_view name;
    InstrFormat format;
    uint32_t flags;
    std::span<const OperandRole> operands;
};

namespace detail {
extern const std::array<InstrDescriptor, instr_id_count> instr_descriptors;
}

// Static description of an id; every id, invalid included, has one.
inline const InstrDescriptor& descriptor(InstrId id) noexcept {
    const auto index = static_cast<std::size_t>(id);
    return detail::instr_descriptors[index < instr_id_count ? index : 0];
}
// The mnemonic ("addiu", "c.eq.s", "invalid").
std::string_view instr_name(InstrId id) noexcept;

// One decoded instruction: the word (in host order), its console address and its id.
struct Instruction {
    uint32_t word = 0;
    uint32_t vram = 0;
    InstrId id = InstrId::invalid;

    // Raw fields.
    constexpr uint32_t opcode() const noexcept { return word >> 26; }
    constexpr uint32_t rs() const noexcept { return (word >> 21) & 31; }
    constexpr uint32_t rt() const noexcept { return (word >> 16) & 31; }
    constexpr uint32_t rd() const noexcept { return (word >> 11) & 31; }
    constexpr uint32_t sa() const noexcept { return (word >> 6) & 31; }
    constexpr uint32_t funct() const noexcept { return word & 63; }
    constexpr uint32_t fs() const noexcept { return rd(); }
    constexpr uint32_t ft() const noexcept { return rt(); }
    constexpr uint32_t fd() const noexcept { return sa(); }
    constexpr uint32_t fpu_control() const noexcept { return rd(); }
    constexpr uint32_t cop0_reg() const noexcept { return rd(); }
    constexpr uint16_t imm16() const noexcept { return static_cast<uint16_t>(word & 0xFFFF); }
    constexpr int32_t simm16() const noexcept { return static_cast<int16_t>(word & 0xFFFF); }
    constexpr uint32_t jump_index() const noexcept { return word & 0x03FFFFFF; }

    // Branch target of a PC-relative branch: the delay slot's address plus the scaled offset.
    constexpr uint32_t branch_target() const noexcept {
        return vram + 4 + (static_cast<uint32_t>(simm16()) << 2);
    }
    // Target of j/jal: the 256 MiB region of the delay slot with the scaled index.
    constexpr uint32_t jump_target() const noexcept {
        return ((vram + 4) & 0xF0000000u) | (jump_index() << 2);
    }
    // The target of a branch, j or jal; 0 for anything else.
    uint32_t target() const noexcept {
        // Selected with masks rather than branches: the kinds of neighbouring instructions
        // are unpredictable.
        const InstrDescriptor& d = desc();
        const uint32_t jump = d.format == InstrFormat::JumpTarget ? ~0u : 0u;
        const uint32_t branch = (d.flags & F_BRANCH) != 0 ? ~0u : 0u;
        return (jump_target() & jump) | (branch_target() & branch);
    }

    const InstrDescriptor& desc() const noexcept { return descriptor(id); }
    bool valid() const noexcept { return id != InstrId::invalid; }
    uint32_t flags() const noexcept { return desc().flags; }
    bool has_flag(uint32_t f) const noexcept { return (flags() & f) != 0; }
    bool writes_rd() const noexcept { return has_flag(F_WRD); }
    bool writes_rt() const noexcept { return has_flag(F_WRT); }
    // The decoder's branch class: a PC-relative branch (conditional or b).
    bool is_branch() const noexcept { return has_flag(F_BRANCH); }
    bool is_jump() const noexcept { return has_flag(F_JUMP); }
    bool is_likely() const noexcept { return has_flag(F_LIKELY); }
    bool has_delay_slot() const noexcept { return has_flag(F_BRANCH | F_JUMP); }
    BranchClass branch_class() const noexcept;
    std::span<const OperandRole> operands() const noexcept { return desc().operands; }
    std::string_view opcode_name() const noexcept { return desc().name; }

    // Disassembly: the mnemonic, a space and the operands separated by commas, in the
    // binutils style (ABI register names, $fN, decimal signed immediates and offsets,
    // hexadecimal unsigned immediates, shift amounts and codes). When `replacement` is not
    // empty it is printed instead of the branch or jump target, or, for an instruction with
    // no target, instead of its immediate or memory offset.
    std::string disassemble(std::string_view replacement = {}) const;
};

namespace detail {
// The decoding tables (defined with the decoder): a tree of nodes walked without branches,
// three steps for every word, and per id the must-be-zero fields and the pseudo-instruction
// the id turns into when the masked fields are zero.
struct DecodeNode {
    uint16_t base;
    uint8_t shift;
    uint8_t mask;
};
struct DecodeIdInfo {
    uint32_t zero_mask;
    uint32_t pseudo_mask;
    InstrId pseudo_id;
};
inline constexpr std::size_t decode_root = instr_id_count;
// Leaves (one per id), root (by opcode), special and regimm functions, the three
// coprocessors' rs and branch selectors, coprocessor 0 operations, four FPU formats.
inline constexpr std::size_t decode_node_count =
    instr_id_count + 64 + 64 + 32 + 3 * 32 + 3 * 32 + 64 + 4 * 64;
extern const std::array<DecodeNode, decode_node_count> decode_nodes;
extern const std::array<DecodeIdInfo, instr_id_count> decode_id_info;
} // namespace detail

// Decodes one word given in host order.
inline Instruction decode(uint32_t word, uint32_t vram) noexcept {
    using detail::decode_nodes;
    detail::DecodeNode n = decode_nodes[detail::decode_root + (word >> 26)];
    n = decode_nodes[n.base + ((word >> n.shift) & n.mask)];
    n = decode_nodes[n.base + ((word >> n.shift) & n.mask)];
    const detail::DecodeIdInfo& info = detail::decode_id_info[n.base];
    InstrId id = static_cast<InstrId>(n.base);
    id = (word & info.pseudo_mask) == 0 ? info.pseudo_id : id;
    id = (word & info.zero_mask) != 0 ? InstrId::invalid : id;
    return Instruction{word, vram, id};
}

// Decodes one word as the code blob stores it (the console's big-endian byte order, copied
// 32 bits at a time into a host integer).
inline Instruction decode_stored(uint32_t stored_word, uint32_t vram) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        stored_word = __builtin_bswap32(stored_word);
    }
    return decode(stored_word, vram);
}

// The o32 ABI name of a general register ("zero", "at", ..., "s8", "ra").
std::string_view gpr_name(uint32_t reg) noexcept;

} // namespace VXATavrin
