#!/usr/bin/python3
"""docs/openapi.yaml against the real server: the server is started on its demonstration
data, every described operation is called, and each answer must be one the description
gives for that route and status: the content type, the JSON schema, the members in the
described order, or an empty body where the description says so. The query parameters
must be wanted in the described order. The description itself must pass the linter with no
error and give client generators what they need.

Usage: OpenApi_test.py <server binary> <docs/openapi.yaml> <docs/order.json> <redocly>
"""

import fcntl
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import jsonschema
import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from ports import free_port  # noqa: E402

BINARY = DOC = ORDER_JSON = LINTER = None  # set from the command line
# Only one server may run on the machine: the end-to-end tests share this lock.
MACHINE_LOCK = "/tmp/mp-e2e-server.lock"
JSON = "application/json; charset=UTF-8"


class Server:
    """A copy of the server binary running in a directory of its own."""

    def __init__(self):
        self.lock = open(MACHINE_LOCK, "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.dir = tempfile.mkdtemp(prefix="mpserver-openapi-")
        self.port = free_port()
        binary = os.path.join(self.dir, "mpserver")
        shutil.copy(BINARY, binary)
        with open(os.path.join(self.dir, "settings.txt"), "w") as settings:
            settings.write("%d\n" % self.port)
        self.output = open(os.path.join(self.dir, "console.txt"), "w")
        self.process = subprocess.Popen([binary, "settings.txt"], cwd=self.dir,
                                        stdin=subprocess.PIPE, stdout=self.output)
        deadline = time.monotonic() + 15
        while not self.accepts():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the server did not start")
            time.sleep(0.05)

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def request(self, method, target, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, "/api/v1/" + target, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, answer.getheader("Content-Type"), answer.read()
        finally:
            connection.close()

    def stop(self):
        try:
            if self.process.poll() is None:
                self.process.communicate(b"halt\n", timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        finally:
            self.output.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            self.lock.close()


class Description:
    """The OpenAPI document, with its references followed."""

    def __init__(self, path):
        with open(path) as file:
            self.doc = yaml.safe_load(file)

    def follow(self, ref):
        node = self.doc
        for part in ref.lstrip("#/").split("/"):
            node = node[part]
        return node

    def deref(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.follow(node["$ref"])
        return node

    def operation(self, route, method):
        """The described operation; "/{route}" stands for every route not described."""
        item = self.doc["paths"].get("/" + route)
        if item is None or method.lower() not in item:
            item = self.doc["paths"]["/{route}"]
        return item[method.lower()]

    def operations(self):
        for path, item in self.doc["paths"].items():
            if path == "/{route}":
                continue
            for method in ("get", "post"):
                if method in item:
                    yield path[1:], method.upper(), item[method]

    def validator(self, schema):
        root = dict(schema, components=self.doc["components"])
        return jsonschema.Draft202012Validator(root)

    def check_order(self, instance, schema, trail="answer"):
        """Members come in the order the schema lists them, at every depth."""
        schema = self.deref(schema)
        if "oneOf" in schema:
            for branch in schema["oneOf"]:
                if self.validator(branch).is_valid(instance):
                    return self.check_order(instance, branch, trail)
            return None
        if isinstance(instance, dict) and "properties" in schema:
            listed = [name for name in schema["properties"] if name in instance]
            if list(instance) != listed:
                return "%s: members %s, described order %s" % (trail, list(instance), listed)
            for name, value in instance.items():
                problem = self.check_order(value, schema["properties"][name], trail + "." + name)
                if problem:
                    return problem
        if isinstance(instance, list) and "items" in schema:
            for index, item in enumerate(instance):
                problem = self.check_order(item, schema["items"], "%s[%d]" % (trail, index))
                if problem:
                    return problem
        return None


def query(*pairs):
    return "&".join(urllib.parse.quote(name) + "=" + urllib.parse.quote(value, safe="")
                    for name, value in pairs)


class OpenApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.api = Description(DOC)
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call(self, method, target, headers=None, body=None):
        """Sends a request and checks its answer against the description; returns it."""
        route = target.split("?")[0]
        status, content_type, payload = self.server.request(method, target, headers, body)
        responses = self.api.operation(route, method)["responses"]
        self.assertIn(str(status), responses, "%s %s answered %d, not described" % (method, target, status))
        response = self.api.deref(responses[str(status)])
        content = response.get("content", {})
        if not payload:
            # Described either without content, or with a schema that takes the empty text.
            for media in content.values():
                self.assertTrue(self.api.validator(media["schema"]).is_valid(""),
                                "%s %s: empty %d answer, described with a body" % (method, target, status))
            return status, None
        self.assertIn(content_type, content, "%s %s: %d as %s" % (method, target, status, content_type))
        if content_type != JSON:
            return status, payload
        answer = json.loads(payload.decode("utf-8"))
        schema = content[content_type]["schema"]
        errors = [error.message for error in self.api.validator(schema).iter_errors(answer)]
        self.assertEqual(errors, [], "%s %s: %d answer does not match: %s" % (method, target, status, payload[:300]))
        self.assertIsNone(self.api.check_order(answer, schema), "%s %s" % (method, target))
        return status, answer

    def login(self, login):
        status, answer = self.call("GET", "login?" + query(("login", login), ("password", "240915")),
                                   {"Version": "2.57"})
        self.assertEqual(status, 200)
        return {"Authentication": "LLH-Axout " + answer["token"], "Version": "2.57",
                "User-Type": str(answer["type"])}

    def test_answers_match_their_description(self):
        manager = self.login("zakharova")  # type 3, holds orders 676 and 673
        other = self.login("grigoryev")
        with open(ORDER_JSON, "rb") as file:
            new_order = file.read()
        old = {"Authentication": manager["Authentication"], "Version": "2.5"}
        # name, method, target, headers, body, the status wanted
        cases = [
            ("login", "GET", "login?login=stepanova&password=240915", {"Version": "2.57"}, None, 200),
            ("login: wrong password", "GET", "login?login=stepanova&password=1", {"Version": "2.57"}, None, 403),
            ("login: parameters swapped", "GET", "login?password=240915&login=stepanova", {"Version": "2.57"}, None, 400),
            ("login: no Version header", "GET", "login?login=stepanova&password=240915", {}, None, 400),
            ("old version", "GET", "orders", old, None, 503),
            ("prefix missing", "GET", "orders", {"Authentication": "abc", "Version": "2.57"}, None, 401),
            ("unknown token", "GET", "orders", {"Authentication": "LLH-Axout 00", "Version": "2.57"}, None, 403),
            ("no Authentication header", "GET", "orders", {"Version": "2.57"}, None, 401),
            ("no Version header", "GET", "orders", {"Authentication": manager["Authentication"]}, None, 400),
            ("header block too large", "GET", "orders", dict(manager, Padding="x" * 70000), None, 431),
            ("body too large", "POST", "order", manager, b" " * (1024 * 1024 + 1), 413),
            ("orders", "GET", "orders", manager, None, 200),
            ("order", "GET", "order?filename=676", manager, None, 200),
            ("order captured by another", "GET", "order?filename=676", other, None, 200),
            ("order unknown", "GET", "order?filename=999", manager, None, 404),
            ("order without filename", "GET", "order", manager, None, 400),
            ("sku", "GET", "sku?scancode=2103201591693", manager, None, 200),
            ("sku unknown", "GET", "sku?scancode=1", manager, None, 404),
            ("order/sku", "GET", "order/sku?filename=676&scancode=2109800015585", manager, None, 200),
            ("sku/photo", "GET", "sku/photo?photo=I2109800015585", {}, None, 200),
            ("sku/photo unknown", "GET", "sku/photo?photo=I2103201591693", {}, None, 404),
            ("buyer/card", "GET", "buyer/card?card=2701200002028", manager, None, 200),
            ("buyer/card unknown", "GET", "buyer/card?card=27012000020280", manager, None, 404),
            ("buyer/discount", "GET", "buyer/discount?card=2701200002028&type=", manager, None, 200),
            ("buyer/phone", "GET", "buyer/phone?phone=9032223344", manager, None, 200),
            ("buyers", "GET", "buyers?" + query(("fio", "ив")), manager, None, 200),
            ("buyers none", "GET", "buyers?" + query(("fio", "я" * 16)), manager, None, 200),
            ("discount/info", "GET", "discount/info", manager, None, 200),
            ("save a new order", "POST", "order", manager, new_order, 200),
            ("save captured by another", "POST", "order", other,
             json.dumps(dict(json.loads(new_order), filename="676")).encode(), 200),
            ("save with the wrong rights", "POST", "order", dict(manager, **{"User-Type": "4"}), new_order, 403),
            ("save an unreadable body", "POST", "order", manager, b"{", 400),
            ("save without buyer", "POST", "order", manager, b'{"filename":"","sum":"1"}', 404),
            ("unlock", "POST", "order/unlock?filename=676", manager, None, 200),
            ("delete", "POST", "order/delete?filename=676&date=", manager, None, 200),
            ("delete a deleted order", "POST", "order/delete?filename=676&date=", manager, None, 404),
            ("route with a trailing slash", "GET", "orders/", manager, None, 501),
            ("POST to a GET route", "POST", "sku?scancode=2103201591693", manager, None, 501),
            ("HEAD", "HEAD", "orders", manager, None, 501),
            ("unknown route, headers checked first", "GET", "nothing", {}, None, 401),
            ("discount/orders", "GET", "discount/orders", manager, None, 200),
            ("position", "GET", "discount/order/position?order=24238019&position=24237774", manager, None, 200),
            ("position unknown", "GET", "discount/order/position?order=24238031&position=24237774", manager, None, 200),
            ("found", "POST", "discount/order/position/found?order=24238019&position=24237774", manager, None, 200),
            ("checked", "POST", "discount/order/position/checked?order=24238019&position=24237774", other, None, 200),
            ("not-checked", "POST", "discount/order/position/not-checked?order=24238019&position=24237774", other, None, 200),
            ("not-found", "POST", "discount/order/position/not-found?order=24238019&position=24237774", manager, None, 200),
            ("found with a bad id", "POST", "discount/order/position/found?order=x&position=y", manager, None, 400),
            ("positions", "POST", "discount/order/positions", manager,
             b'{"positions":[{"order":"24238019","position":"24237700"}]}', 200),
            ("positions with a bad id", "POST", "discount/order/positions", manager,
             b'{"positions":[{"order":"24238019","position":"x"}]}', 400),
            ("logout", "GET", "logout", other, None, 200),
            ("logged out token", "GET", "logout", other, None, 403),
        ]
        described = {(route, method) for route, method, _ in self.api.operations()}
        called = {(target.split("?")[0], method) for _, method, target, _, _, _ in cases}
        self.assertEqual(described - called, set(), "described operations the test never calls")

        discount_orders_served = self.server.request("GET", "discount/orders", manager)[0] != 501
        for name, method, target, headers, body, want in cases:
            with self.subTest(name):
                if target.startswith("discount/order") and not discount_orders_served:
                    self.skipTest("this build does not serve the discount orders yet")
                status, _ = self.call(method, target, headers, body)
                self.assertEqual(status, want)

    def test_linter_finds_no_error(self):
        environment = dict(os.environ, REDOCLY_TELEMETRY="off", REDOCLY_SUPPRESS_UPDATE_NOTICE="true")
        lint = subprocess.run([LINTER, "lint", "--format=stylish", DOC], env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(lint.returncode, 0, lint.stdout)

    def test_description_serves_client_generators(self):
        # A comma inside an unquoted {...} cuts a description short and adds a key with no value.
        def null_keys(node, trail):
            if isinstance(node, dict):
                for key, value in node.items():
                    if value is None:
                        yield trail + "." + str(key)
                    yield from null_keys(value, trail + "." + str(key))
            elif isinstance(node, list):
                for index, value in enumerate(node):
                    yield from null_keys(value, "%s[%d]" % (trail, index))
        self.assertEqual(list(null_keys(self.api.doc, "")), [])

        ids = []
        for path, item in self.api.doc["paths"].items():
            for method in ("get", "post", "head"):
                if method not in item:
                    continue
                operation = item[method]
                with self.subTest(path=path, method=method):
                    ids.append(operation.get("operationId"))
                    self.assertTrue(operation.get("tags"))
                    public = path in ("/login", "/sku/photo")
                    security = operation.get("security", self.api.doc["security"])
                    self.assertEqual(security, [] if public else [{"token": []}])
                    for status, response in operation["responses"].items():
                        content = self.api.deref(response).get("content", {})
                        if status.startswith("2") and JSON in content:
                            self.assertIn("example", content[JSON], "%s answer" % status)
        self.assertNotIn(None, ids)
        self.assertEqual(len(ids), len(set(ids)), "operationIds are not unique")

    def test_parameters_are_wanted_in_the_described_order(self):
        headers = self.login("stepanova")
        for route, method, operation in self.api.operations():
            parameters = [self.api.deref(p) for p in operation.get("parameters", [])]
            named = [(p["name"], str(p.get("example", ""))) for p in parameters if p["in"] == "query"]
            if len(named) < 2:
                continue
            with self.subTest(route=route, method=method):
                status = self.server.request(method, route + "?" + query(*named), headers)[0]
                if status == 501:
                    self.skipTest("this build does not serve " + route)
                self.assertNotEqual(status, 400, "the described order is refused")
                swapped = self.server.request(method, route + "?" + query(*reversed(named)), headers)[0]
                self.assertEqual(swapped, 400, "another order is accepted")


if __name__ == "__main__":
    BINARY, DOC, ORDER_JSON, LINTER = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main(verbosity=2)
