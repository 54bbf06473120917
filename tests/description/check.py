#!/usr/bin/python3
"""The descriptions of the web APIs, held to their own form, and the replies that the tests saw
held to the descriptions.

  check.py description FILE...             each description's form, schemas and examples
  check.py replies LOG DESCRIPTION...      every reply in LOG of a described API

LOG holds one {"api": API, "method": METHOD, "reply": REPLY} a line (tests/support/reply_log.h).
Replies of APIs without a description (the test modules) are left out. Exit status 1 names each
fault: the reply, and where in the description the schema that refuses it lies.
"""
import json
import os
import sys
from collections import Counter

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError

MAX_SHOWN = 20


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def validator(schema):
    return Draft202012Validator(schema)


def envelope(method, reply):
    """The schema of reply's data or error data, where it lies in the description, and the
    envelope's own fault (None when the envelope is right)."""
    if not isinstance(reply, dict):
        return None, None, "a reply must be an object"
    if reply.get("success") is True:
        if set(reply) != {"success", "data"}:
            return None, None, 'a success has exactly "success" and "data"'
        return method["result"], "result", None
    if reply.get("success") is not False:
        return None, None, '"success" must be true or false'
    error = reply.get("error")
    if set(reply) != {"success", "error"} or not isinstance(error, dict) or \
            set(error) != {"code", "data"}:
        return None, None, 'an error has exactly "success" and "error": {"code", "data"}'
    code = error["code"]
    if not isinstance(code, int) or isinstance(code, bool) or str(code) not in method["errors"]:
        return None, None, f"error code {json.dumps(code)} is not described for this method"
    return method["errors"][str(code)]["data"], f"errors/{code}/data", None


def reply_faults(name, method, reply):
    """Why reply is not one that the method's description allows ([] when it is)."""
    schema, where, fault = envelope(method, reply)
    if fault:
        return [f"{name}: {fault}"]
    data = reply["data"] if reply["success"] else reply["error"]["data"]
    faults = []
    for error in sorted(validator(schema).iter_errors(data), key=lambda e: list(e.path)):
        schema_path = "/".join(str(part) for part in error.absolute_schema_path)
        faults.append(f"{name}: at data{''.join(f'[{json.dumps(p)}]' for p in error.path)}: "
                      f"{error.message} (schema methods/{name.split('.')[-1]}/{where}/"
                      f"{schema_path})")
    return faults


def schema_faults(where, schema):
    try:
        Draft202012Validator.check_schema(schema)
    except SchemaError as error:
        return [f"{where} is not a JSON Schema: {error.message}"]
    return []


def text_faults(where, holder, names):
    return [f"{where} needs \"{name}\", a text" for name in names
            if not isinstance(holder.get(name), str) or not holder.get(name)]


def needs_faults(label, needs):
    """Why an example's "needs" is not {"device": STATE, "faults": [NAME...]}, each optional."""
    if not isinstance(needs, dict) or not set(needs) <= {"device", "faults"}:
        return [f'{label}: "needs" takes "device" and "faults" only']
    faults = []
    if not isinstance(needs.get("device", {}), dict):
        faults.append(f'{label}: "needs"."device" must be a state file\'s object')
    names = needs.get("faults", [])
    if not isinstance(names, list) or not all(isinstance(n, str) and n for n in names):
        faults.append(f'{label}: "needs"."faults" must be an array of fault names')
    return faults


def method_faults(api, name, method):
    where = f"{api}.{name}"
    faults = text_faults(where, method, ("summary", "description"))
    if not isinstance(method.get("read_only", False), bool):
        faults.append(f'{where}: "read_only" must be true or false')
    for part in ("params", "result"):
        faults += schema_faults(f"{where} {part}", method.get(part, None))
    errors = method.get("errors")
    if not isinstance(errors, dict):
        return faults + [f'{where} needs "errors", an object']
    for code, error in errors.items():
        if not code.isdigit():
            faults.append(f"{where} error {code}: the code must be a number")
        faults += text_faults(f"{where} error {code}", error, ("meaning",))
        faults += schema_faults(f"{where} error {code} data", error.get("data"))
    if faults:
        return faults
    examples = method.get("examples")
    if not isinstance(examples, list) or not examples:
        return [f'{where} needs "examples", at least one']
    invalid_calls = method.get("invalid_calls", [])
    if not isinstance(invalid_calls, list):
        return [f'{where}: "invalid_calls" must be an array']
    shown = set()
    for example, valid in [(e, True) for e in examples] + [(e, False) for e in invalid_calls]:
        label = f"{where} {'example' if valid else 'invalid call'} {json.dumps(example.get('name'))}"
        faults += text_faults(label, example, ("name",))
        faults += needs_faults(label, example.get("needs", {}))
        params = example.get("params", {})
        reply = example.get("reply")
        # An example is a call the method accepts; an invalid call is one it refuses.
        refusals = [e.message for e in validator(method["params"]).iter_errors(params)]
        if valid:
            faults += [f"{label}: params: {message}" for message in refusals]
        elif not refusals:
            faults.append(f"{label}: the params schema accepts its params")
        faults += [f"{label}: {fault}" for fault in reply_faults(where, method, reply)]
        if isinstance(reply, dict):
            shown.add("success" if reply.get("success") is True
                      else str((reply.get("error") or {}).get("code")))
    for wanted in ["success", *errors]:
        if wanted not in shown:
            faults.append(f"{where} has no example of {'a success' if wanted == 'success' else 'error ' + wanted}")
    return faults


def description_faults(path):
    doc = load(path)
    if not isinstance(doc, dict):
        return [f"{path}: not a JSON object"]
    faults = text_faults(path, doc, ("api", "summary", "description"))
    methods = doc.get("methods")
    if not isinstance(methods, dict) or not methods:
        return faults + [f'{path} needs "methods", an object with a member a method']
    for name, method in methods.items():
        if not isinstance(method, dict):
            faults.append(f"{path}: method {name} is not an object")
            continue
        faults += method_faults(doc.get("api"), name, method)
    return faults


def check_descriptions(paths):
    faults = [fault for path in paths for fault in description_faults(path)]
    if not faults:
        print(f"{len(paths)} description(s) in form, every schema and example held")
    return faults


def check_replies(log, paths):
    described = {}
    for path in paths:
        doc = load(path)
        described[doc["api"]] = doc["methods"]
    seen, left_out, faults = Counter(), Counter(), []
    if not os.path.exists(log):
        open(log, "w", encoding="utf-8").close()
    with open(log, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            entry = json.loads(line)
            api, name, reply = entry["api"], entry["method"], entry["reply"]
            if api not in described:
                left_out[api] += 1
                continue
            seen[name] += 1
            method = described[api].get(name)
            problems = ([f"{api}.{name} is not described"] if method is None
                        else reply_faults(f"{api}.{name}", method, reply))
            faults += [f"{log}:{number}: {json.dumps(reply)}\n  {p}" for p in problems]
    print(f"{sum(seen.values())} replies of {', '.join(described)} held to the description "
          f"({', '.join(f'{m} {n}' for m, n in sorted(seen.items()))}); left out, without a "
          f"description: {dict(left_out) or 'none'}")
    return faults


def main(argv):
    if len(argv) >= 2 and argv[0] == "description":
        faults = check_descriptions(argv[1:])
    elif len(argv) >= 3 and argv[0] == "replies":
        faults = check_replies(argv[1], argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults[:MAX_SHOWN]:
        print(fault, file=sys.stderr)
    if len(faults) > MAX_SHOWN:
        print(f"... and {len(faults) - MAX_SHOWN} more", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
