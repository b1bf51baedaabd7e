#!/usr/bin/python3
"""What `halvorin run FILE --select START:END` computes, done with pymzml: the MS1 TIC, the base peak of
each MS1 scan in the selection (100-1000 m/z, above 10 counts, kept when no kept mass lies within 0.25 amu), then one XIC
per kept mass (+-0.25 amu) over all MS1 scans. Prints the counts and a checksum of the XICs."""
import sys

import numpy
import pymzml


def ms1_spectra(path):
    for spectrum in pymzml.run.Reader(path):
        if spectrum.ms_level == 1:
            yield spectrum


def main():
    path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    tolerance = 0.5
    tic, kept = [], []
    for s in ms1_spectra(path):
        mz, intensity = s.mz, s.i
        tic.append(float(numpy.sum(intensity)))
        if start <= s.scan_time_in_minutes() <= end and len(mz):
            window = (mz >= 100) & (mz <= 1000)
            if window.any():
                at = numpy.flatnonzero(window)[numpy.argmax(intensity[window])]
                mass = float(mz[at])
                if intensity[at] > 10 and not any(k - tolerance / 2 < mass < k + tolerance / 2 for k in kept):
                    kept.append(mass)
    lows = numpy.array(kept) - tolerance / 2
    highs = numpy.array(kept) + tolerance / 2
    xics = []
    for s in ms1_spectra(path):
        mz, intensity = s.mz, s.i
        prefix = numpy.concatenate(([0.0], numpy.cumsum(intensity)))
        first = numpy.searchsorted(mz, lows, side="left")
        last = numpy.searchsorted(mz, highs, side="right")
        xics.append(prefix[last] - prefix[first])
    print(f"scans {len(tic)} masses {len(kept)} xic_sum {float(numpy.sum(xics)):.6g}")


if __name__ == "__main__":
    main()
