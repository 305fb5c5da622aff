/*
 * Turns two corner frequencies into a cascade of second-order sections and runs sample blocks
 * through it. FilterDesign warps the corners, places the analog band-pass poles, scales the gain
 * and converts each section to digital coefficients. FilterBlock applies these in place, with its
 * history in a FilterState that the caller keeps from block to block.
 */
#include "channels/channel_filter.h"

#include <cmath>
#include <complex>

namespace tremora {

// These rounded constants are part of the design: recorded data filtered by
// earlier stations must come out the same, so they are not replaced by
// exact values.
namespace {
constexpr double kDesignPi = 3.14159265;
constexpr double kDesignTwoPi = 6.2831853;
constexpr double kDesignTwoPiSquared = 39.4784175141361;
constexpr double kDesignInverseTwoPi = 0.15915494327375637;

// Apart from rounding this is tan(2 pi f) / (2 pi). FilterDesign passes half of corner times
// interval, so that the bilinear step maps the corner back to its true frequency.
double Prewarp(double f) { return 2.0 * std::tan(f * 2.0 * kDesignPi) / 2.0 * kDesignInverseTwoPi; }

struct AnalogSection {
    double m[3];  // numerator, coefficients of s^0, s^1, s^2
    double d[3];  // denominator
};
}  // namespace

bool FilterDesign(int order, double lowHz, double highHz, double sampleInterval, FilterCoefficients& out) {
    out = FilterCoefficients{};
    if (order != kFilterOrder) return false;
    if (!std::isfinite(lowHz) || !std::isfinite(highHz) || !std::isfinite(sampleInterval)) return false;
    if (sampleInterval <= 0 || lowHz <= 0 || highHz <= lowHz || highHz * sampleInterval >= 0.5) return false;

    using Complex = std::complex<double>;
    const double flw = Prewarp(lowHz * sampleInterval * 0.5);
    const double fhw = Prewarp(highHz * sampleInterval * 0.5);
    const double a = kDesignTwoPiSquared * flw * fhw;
    const double b = kDesignTwoPi * (fhw - flw);

    AnalogSection analog[kFilterMaxSections];
    int count = 0;
    for (int k = 1; k <= order / 2; ++k) {
        double theta = kDesignPi * (0.5 + (2.0 * k - 1.0) / (2.0 * order));
        Complex pole(std::cos(theta), std::sin(theta));
        Complex bp = b * pole;
        // Replacing s by (s^2 + a) / (b s) turns a low-pass pole into the two roots of s^2 -
        // b*pole*s + a. Each root and its conjugate form one section, so order 4 (k = 1 and 2)
        // gives four.
        Complex r = std::sqrt(bp * bp - 4.0 * a);
        for (Complex p : {0.5 * (bp + r), 0.5 * (bp - r)}) {
            analog[count++] = {{0.0, b, 0.0}, {std::norm(p), -2.0 * p.real(), 1.0}};
        }
    }

    // s0 is the band's centre, where the cascade is scaled to gain 1; the first section carries
    // the whole factor.
    const Complex s0(0.0, std::sqrt(a));
    Complex h(1.0, 0.0);
    for (int i = 0; i < count; ++i) {
        const AnalogSection& s = analog[i];
        h *= (s.m[0] + s.m[1] * s0 + s.m[2] * s0 * s0) / (s.d[0] + s.d[1] * s0 + s.d[2] * s0 * s0);
    }
    const double gain = (1.0 / std::sqrt(h * std::conj(h))).real();
    for (double& m : analog[0].m) m *= gain;

    for (int i = 0; i < count; ++i) {
        const double* m = analog[i].m;
        const double* d = analog[i].d;
        // Substitutes s = (1 - z^-1) / (1 + z^-1), with c bringing a0 to 1. As m[0] and m[2] are
        // 0, b1 is 0 and b2 is -b0, so a constant offset dies out.
        const double c = d[0] + d[1] + d[2];
        FilterSection& f = out.sections[i];
        f.a1 = 2.0 * (d[0] - d[2]) / c;
        f.a2 = (d[2] - d[1] + d[0]) / c;
        f.b0 = (m[2] + m[1] + m[0]) / c;
        f.b1 = 2.0 * (m[0] - m[2]) / c;
        f.b2 = (m[2] - m[1] + m[0]) / c;
        if (!std::isfinite(f.a1) || !std::isfinite(f.a2) || !std::isfinite(f.b0) || !std::isfinite(f.b1) ||
            !std::isfinite(f.b2)) {
            out = FilterCoefficients{};
            return false;
        }
    }
    out.sectionCount = count;
    return true;
}

// Each section runs over the whole block and overwrites x, which is then the next section's input.
// With sectionCount 0, x stays unchanged.
void FilterBlock(double* x, size_t n, const FilterCoefficients& coefficients, FilterState& state) {
    for (int s = 0; s < coefficients.sectionCount; ++s) {
        const FilterSection& f = coefficients.sections[s];
        double x1 = state.x1[s], x2 = state.x2[s], y1 = state.y1[s], y2 = state.y2[s];
        for (size_t i = 0; i < n; ++i) {
            double y = f.b0 * x[i] + f.b1 * x1 + f.b2 * x2 - (f.a1 * y1 + f.a2 * y2);
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
        state.x1[s] = x1;
        state.x2[s] = x2;
        state.y1[s] = y1;
        state.y2[s] = y2;
    }
}

}  // namespace tremora
