"""Runs a suite of the cluster tests and ends with the one line CI reads: "WHAT: N passed, N failed"."""
import unittest


def RunAndReport(what, suite):
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A failing sub-case counts once for its test.
    failed = {getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors}
    print("%s: %d passed, %d failed" % (what, result.testsRun - len(failed), len(failed)))
    return 1 if failed else 0
