/* A large code mod for the live-path benchmark: the same handful of functions (imports,
   a jump table, loops, local calls) repeated 512 times under their own names, about
   200 KB of code. */

extern int host_add(int a, int b);
/* Both externs stay undefined here and are bound by name when the mod is loaded: BM_ModEndToEnd
   supplies handlers under exactly "host_add" and "host_log", so a rename has to be made in both
   places. */
extern void host_log(int value);

/* n is used both as a name suffix and as a number, so it must be a plain integer literal. mix_
   runs a & 15 rounds, so it returns 0 when the low four bits of a are clear; n | 1 keeps the
   multiplier odd, and the shift pair rotates s left by 3. noinline keeps its calls real local
   calls. linked_ masks the selector to 0..7: 0 to 5 hit the dense cases meant to become a jump
   table, while 6 and 7 reach the default, so x = 6 calls mix_ a second time as mix_(6, 6). bytes_
   is 32-bit FNV-1a with a final fold. */
#define COPY(n)                                                                                              \
    __attribute__((noinline)) int mix_##n(int a, int b) {                                                    \
        int s = 0;                                                                                           \
        for (int i = 0; i < (a & 15); i++) {                                                                 \
            s += (b ^ i) * (n | 1);                                                                          \
            s = (s << 3) | ((unsigned)s >> 29);                                                              \
        }                                                                                                    \
        return s;                                                                                            \
    }                                                                                                        \
    int dispatch_##n(int x, int y) {                                                                         \
        switch (x) {                                                                                         \
        case 0:                                                                                              \
            return y + n;                                                                                    \
        case 1:                                                                                              \
            return y * 3;                                                                                    \
        case 2:                                                                                              \
            return y - 7;                                                                                    \
        case 3:                                                                                              \
            return y << 2;                                                                                   \
        case 4:                                                                                              \
            return y ^ 0x55;                                                                                 \
        case 5:                                                                                              \
            return y >> 1;                                                                                   \
        default:                                                                                             \
            return mix_##n(x, y);                                                                            \
        }                                                                                                    \
    }                                                                                                        \
    int linked_##n(int x) {                                                                                  \
        host_log(x);                                                                                         \
        return host_add(mix_##n(x, n), dispatch_##n(x & 7, x));                                              \
    }                                                                                                        \
    int bytes_##n(unsigned char* p, int count) {                                                             \
        unsigned h = 2166136261u;                                                                            \
        for (int i = 0; i < count; i++) {                                                                    \
            h = (h ^ p[i]) * 16777619u;                                                                      \
        }                                                                                                    \
        return (int)(h ^ (h >> 15));                                                                         \
    }

/* Appends one digit, 0 to 7, to the prefix it receives. The pasted token is a new literal, so
   COPY8(10) defines copies 100 to 107. Since the digits stay below 8, suffixes run in octal
   fashion: 107 is followed by 110. */
#define COPY8(n) COPY(n##0) COPY(n##1) COPY(n##2) COPY(n##3) COPY(n##4) COPY(n##5) COPY(n##6) COPY(n##7)
/* Adds the middle digit and leaves the last one to COPY8, so COPY64(1) covers 100 to 177 in 64
   copies. Pasting happens before rescanning, which is why each level sees a finished number. */
#define COPY64(n)                                                                                            \
    COPY8(n##0) COPY8(n##1) COPY8(n##2) COPY8(n##3) COPY8(n##4) COPY8(n##5) COPY8(n##6) COPY8(n##7)

/* The leading digit runs from 1 to 8, giving suffixes 100 to 877 without duplicates. Starting at 1
   also matters for the value: a prefix of 0 would produce literals such as 010, which C reads as
   octal 8. */
COPY64(1)
COPY64(2)
COPY64(3)
COPY64(4)
COPY64(5)
COPY64(6)
COPY64(7)
COPY64(8)
