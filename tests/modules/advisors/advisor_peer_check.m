% Checks advisor-probe against Octave: every block of the PLL loop model and the open and closed
% loops against freqz, the precompensation filters against filter.
%
% Usage: octave-cli advisor_peer_check.m ADVISOR_PROBE CASES_JSON

args = argv();
[status, output] = system(sprintf('"%s" "%s"', args{1}, args{2}));
if status ~= 0
  error('advisor-probe failed: %s', output);
end
out = jsondecode(output);
failures = {};

function ok = close_to(a, b, tolerance)
  a = a(:); b = b(:);
  ok = numel(a) == numel(b) && all(abs(a - b) <= tolerance * max(1, abs(b)));
end

function z = to_complex(pairs)
  z = pairs(:, 1) + 1i * pairs(:, 2);
end

function c = as_cells(s)
  if iscell(s), c = s; else c = num2cell(s); end
end

loops = as_cells(out.loops);
for k = 1:numel(loops)
  loop = loops{k};
  f = loop.frequencies(:);
  blocks = as_cells(loop.blocks);
  for b = 1:numel(blocks)
    block = blocks{b};
    h = freqz(block.num(:)', block.den(:)', f, loop.rate);
    % A multiplied-out loop evaluated near DC cancels most of its digits in any evaluation; its
    % tolerance grows with the condition number of N(z) and D(z), sum |c_k| / |sum c_k z^-k|.
    w = exp(-2i * pi * f / loop.rate);
    cond = sum(abs(block.num)) ./ abs(polyval(flipud(block.num(:)), w)) + ...
           sum(abs(block.den)) ./ abs(polyval(flipud(block.den(:)), w));
    got = to_complex(block.response);
    if ~(numel(got) == numel(h) && all(abs(got - h) <= 1e-12 * max(1, cond) .* max(1, abs(h))))
      failures{end+1} = sprintf('loop %d: %s', k, block.name);
    end
  end
  factors = as_cells(loop.factors);
  l = ones(size(f));
  for n = 1:numel(factors)
    l = l .* freqz(factors{n}.num(:)', factors{n}.den(:)', f, loop.rate) .^ factors{n}.exponent;
  end
  if ~close_to(to_complex(loop.openLoop), l, 1e-12), failures{end+1} = sprintf('loop %d: open loop', k); end
  if ~close_to(to_complex(loop.closedLoop), l ./ (1 + l), 1e-12)
    failures{end+1} = sprintf('loop %d: closed loop', k);
  end
end

filters = as_cells(out.filters);
for k = 1:numel(filters)
  c = filters{k};
  y = filter(c.b(:)', c.a(:)', c.x(:));
  if ~close_to(c.y, y, 1e-12), failures{end+1} = ['filter: ' c.name]; end
end

if isempty(failures)
  printf('PEER CHECK OK (octave): %d loops, %d filters\n', numel(loops), numel(filters));
else
  for k = 1:numel(failures), printf('FAILED: %s\n', failures{k}); end
  exit(1);
end
