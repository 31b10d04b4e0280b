#!/usr/bin/python3
"""Reads kzd-check's files the way other programs read them, and prints what they hold
as one JSON object on standard output.

    read_results.py csv FILE     {"rows": [[field, ...], ...]} by Python's csv module
    read_results.py junit FILE   suite counts, properties and each case's result, by
                                 junitparser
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
        cases.append({"name": case.name, "result": kind, "message": message, "text": text})
    return {
        "tests": suite.tests,
        "failures": suite.failures,
        "errors": suite.errors,
        "properties": {p.name: p.value for p in suite.properties()},
        "cases": cases,
    }


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    print(json.dumps(read_csv(path) if kind == "csv" else read_junit(path)))
