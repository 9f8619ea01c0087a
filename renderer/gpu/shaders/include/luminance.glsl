// The luminance histogram shared by the histogram programs: 64 bins, bin 0 for black, bins 1 to
// 63 spread over log2 luminance from minLuminance over the luminance range.
#ifndef LUMINANCE_GLSL
#define LUMINANCE_GLSL

const uint HistogramBins = 64u;

float luminanceOf(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

#endif
