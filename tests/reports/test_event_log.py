"""The event log of every example against docs/schema/events.schema.json, and what the
schema cannot say: order, decoded NM fields that agree with the frame, error lines, one
outcome per expectation."""

import json
import re
import os
import pathlib

import pytest

from conftest import EXAMPLES, run_sim

jsonschema = pytest.importorskip("jsonschema")

SCHEMA = json.loads(pathlib.Path(os.environ.get(
    "KAVREL_SCHEMA", "docs/schema/events.schema.json")).read_text())


def read_log(directory):
    return [json.loads(line) for line in (directory / "events.jsonl").read_text().splitlines()]


def test_schema_is_a_valid_schema():
    jsonschema.Draft202012Validator.check_schema(SCHEMA)


def test_every_example_log_matches_the_schema(example_runs):
    validator = jsonschema.Draft202012Validator(SCHEMA)
    for name, (out, _) in example_runs.items():
        for number, record in enumerate(read_log(out), start=1):
            errors = sorted(validator.iter_errors(record), key=str)
            assert not errors, f"{name}/events.jsonl:{number}: {errors[0].message}"


def test_schema_rejects_what_the_log_must_not_contain():
    validator = jsonschema.Draft202012Validator(SCHEMA)
    frame = {"t": 1, "ns": 1000000000, "type": "frame", "bus": "body", "id": 0x501,
             "extended": False, "dlc": 8, "data": "0100000000000000", "sender": "Gateway",
             "nm": True, "nmPdu": {"sourceNodeId": 1, "cbv": 0, "repeatMessageRequest": False,
                                   "userData": "000000000000"}}
    assert validator.is_valid(frame)
    bad = [
        {**frame, "nmPdu": None},                        # an NM frame without its fields
        {k: v for k, v in frame.items() if k != "nmPdu"},
        {**frame, "nm": False},                          # decoded fields on another frame
        {**frame, "data": "01 00"},                      # not plain hex
        {**frame, "type": "frames"},                     # unknown record type
        {**frame, "extra": 1},                           # a field the format lacks
        {"t": 0, "ns": 0, "type": "run", "format": "kavrel-events", "version": 2},
    ]
    for record in bad:
        assert not validator.is_valid(record), record


def test_records_are_in_time_order_between_run_and_end(example_runs):
    for name, (out, _) in example_runs.items():
        log = read_log(out)
        # Version 2 adds the fault records; a scenario without faults keeps version 1.
        faults = "\nfaults:" in next(e for e in EXAMPLES if e.stem == name).read_text()
        assert log[0]["type"] == "run" and log[0]["version"] == (2 if faults else 1), name
        assert log[-1]["type"] == "end", name
        times = [r["ns"] for r in log]
        assert times == sorted(times), name
        for record in log:
            assert record["t"] == pytest.approx(record["ns"] / 1e9, abs=1e-9)


def test_nm_fields_are_decoded_by_the_layout(example_runs):
    checked = 0
    for name, (out, _) in example_runs.items():
        log = read_log(out)
        layout = log[0]["pduLayout"]
        for record in log:
            if record["type"] != "frame" or not record["nm"]:
                continue
            data = bytes.fromhex(record["data"])
            pdu = record["nmPdu"]
            nid = layout["nodeIdPosition"]
            cbv = layout["cbvPosition"]
            assert pdu["sourceNodeId"] == (data[nid] if nid < min(len(data), layout["length"])
                                           else None), name
            assert pdu["cbv"] == (data[cbv] if cbv < min(len(data), layout["length"])
                                  else None), name
            assert pdu["repeatMessageRequest"] == bool(pdu["cbv"] and pdu["cbv"] & 1)
            end = min(len(data), layout["length"])
            assert bytes.fromhex(pdu["userData"]) == data[layout["userDataStart"]:end]
            checked += 1
    assert checked > 0


def test_error_lines_are_marked(example_runs):
    for name, (out, _) in example_runs.items():
        for record in read_log(out):
            if record["type"] == "message" and record["text"].startswith("Error:"):
                assert record["error"] is True, (name, record)


def test_test_control_and_expectations_are_recorded(example_runs):
    out, summary = example_runs["06-test-control"]
    log = read_log(out)
    requests = [r for r in log if r["type"] == "testControl"]
    assert [(r["operation"], r["bus"], r["node"], r.get("allow"), r["result"])
            for r in requests[:3]] == [
        ("AllowSwitching", "body", "Climate", 0, 0),
        ("RequestNetwork", None, None, None, 5),
        ("ReleaseNetwork", "body", None, None, 5),
    ]
    assert requests[1]["ns"] == 1_000_000_000
    for name, (out, summary) in example_runs.items():
        outcomes = [r for r in read_log(out) if r["type"] == "expectation"]
        # The summary lists each expectation once with its outcome.
        assert len(outcomes) == len(re.findall(r"^  \S+\s+line \d+: ", summary, re.M)), name
        for r in outcomes:
            assert r["outcome"] in ("passed", "failed", "skipped")


def test_invariants_are_recorded_as_expectations(tmp_path):
    """--nm-invariants: each invariant's result is an expectation record of the event log,
    after the scenario's own, and the report shows it with them."""
    scenario = next(s for s in EXAMPLES if s.stem.startswith("01-"))
    run_sim(scenario, tmp_path, "--nm-invariants")
    expectations = [r for r in read_log(tmp_path) if r["type"] == "expectation"]
    invariants = [r for r in expectations if r["description"].startswith("invariant ")]
    assert [r["description"] for r in invariants] == [
        "invariant awake-while-requested", "invariant asleep-after-release",
        "invariant silent-in-sleep", "invariant repeat-message-ends"]
    assert expectations[-len(invariants):] == invariants
    assert all(r["outcome"] == "passed" and r["detail"] for r in invariants), invariants
    validator = jsonschema.Draft202012Validator(SCHEMA)
    assert not [e.message for r in invariants for e in validator.iter_errors(r)]
    assert "invariant repeat-message-ends" in (tmp_path / "report.html").read_text()
