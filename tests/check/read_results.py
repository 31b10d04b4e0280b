#!/usr/bin/python3
"""Reads kzd-check's files the way other programs read them, and prints what they hold
as one JSON object on standard output.

    read_results.py csv FILE     {"rows": [[field, ...], ...]} by Python's csv module
    read_results.py junit FILE   suite counts and time, the counts its cases add up to,
                                 properties, and each case's class name, name, time
                                 (null when it has none) and result, by junitparser
"""
import csv
import json
import sys


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as file:
        return {"rows": list(csv.reader(file))}


def read_junit(path):
    from junitparser import Error, Failure, JUnitXml, TestSuite

    xml = JUnitXml.fromfile(path)
    suites = [xml] if isinstance(xml, TestSuite) else list(xml)
    if len(suites) != 1:
        raise SystemExit(f"{len(suites)} test suites")
    suite = suites[0]
    cases = []
    for case in suite:
        results = case.result
        kind = "pass"
        message = ""
        text = ""
        for result in results:
            kind = "failure" if isinstance(result, Failure) else "error" if isinstance(
                result, Error) else type(result).__name__
            message = result.message or ""
            text = result.text or ""
        cases.append({"classname": case.classname, "name": case.name, "time": case.time,
                      "result": kind, "error_type": results[-1].type if results else None,
                      "message": message, "text": text})
    # What the cases themselves add up to, as a CI server that counts them gets it.
    counted = {"tests": len(cases)}
    for kind, key in (("failure", "failures"), ("error", "errors"), ("Skipped", "skipped")):
        counted[key] = sum(1 for case in cases if case["result"] == kind)
    return {
        "tests": suite.tests,
        "failures": suite.failures,
        "errors": suite.errors,
        "skipped": suite.skipped,
        "time": suite.time,
        "counted": counted,
        "properties": {p.name: p.value for p in suite.properties()},
        "cases": cases,
    }


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    print(json.dumps(read_csv(path) if kind == "csv" else read_junit(path)))
