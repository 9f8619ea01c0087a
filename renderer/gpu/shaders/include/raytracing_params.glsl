// The ray-tracing parameters that the post-processing and visualisation programs read: only the
// fields those two programs use, laid out in std140.
#ifndef RAYTRACING_PARAMS_GLSL
#define RAYTRACING_PARAMS_GLSL

#define RAYTRACING_PARAMS_BLOCK                                                                      \
    uint visualizationMode;  /* 0: nothing; 1 to 21: the buffer at binding 45 + mode */              \
    uint motionBlurSamples;  /* samples along the flow, 1 to 16 */                                    \
    float motionBlurStrength; /* fraction of the flow vector the blur covers */                      \
    uint tonemapMode;        /* 0 exposure only, 1 Reinhard, 2 Reinhard with auto exposure */         \
    float tonemapExposure;                                                                            \
    float tonemapWhite;      /* luminance mapped to white by the extended Reinhard curve */           \
    float middleGray;        /* target average luminance of auto exposure */                          \
    float gamma;             /* applied after tone mapping; 1 leaves the colour linear */

#endif
