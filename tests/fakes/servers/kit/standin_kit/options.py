"""The options every listening stand-in takes, as the registry's launch
lines give them."""


def add_listen_options(parser):
    parser.add_argument("--transport", default="streamable-http")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
