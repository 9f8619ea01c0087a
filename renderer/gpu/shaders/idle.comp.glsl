#version 450
// The idle dispatch: an empty program that keeps the device's queue busy at low cost.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void main() {}
