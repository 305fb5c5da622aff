#pragma once
// The channel's recursive band-pass: a fourth-order Butterworth prototype
// mapped to a cascade of second-order sections by the bilinear transformation.
#include <cstddef>

namespace tremora {

constexpr int kFilterOrder = 4;
constexpr int kFilterMaxSections = 4;

struct FilterSection {
    double b0 = 0, b1 = 0, b2 = 0;  // numerator
    double a1 = 0, a2 = 0;          // denominator (a0 is 1)
};

struct FilterCoefficients {
    int sectionCount = 0;
    FilterSection sections[kFilterMaxSections];
};

// Last two inputs and outputs of each section; zero when a channel starts.
struct FilterState {
    double x1[kFilterMaxSections] = {};
    double x2[kFilterMaxSections] = {};
    double y1[kFilterMaxSections] = {};
    double y2[kFilterMaxSections] = {};
};

// Designs the band-pass between lowHz and highHz for the sample interval in
// seconds. Returns false (sectionCount 0) for corners the design cannot
// serve: a low corner at or below 0, a high corner not above the low one or
// at or above half the sampling rate, or anything that is not a number.
bool FilterDesign(int order, double lowHz, double highHz, double sampleInterval, FilterCoefficients& out);

// Filters x in place, carrying the state on to the next call.
void FilterBlock(double* x, size_t n, const FilterCoefficients& coefficients, FilterState& state);

}  // namespace tremora
