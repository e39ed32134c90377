@0xd2de431a4377c2d9;
# The tiny interface a test peer serves behind a connection preamble.

interface Echo {
  echo @0 (text :Text) -> (text :Text);
}
