% Checks control-probe against Octave's control and signal packages.
%
% Usage: octave-cli peer_check.m CONTROL_PROBE SYSTEMS_JSON
%
% Frequency responses against freqresp times the delay term, the realisation through
% tf(ss(A, B, C, D)), zeros, poles and gain against tf2zp, step responses against lsim,
% margins against margin, and the simplex against fminsearch on the Rosenbrock function.

pkg load control signal
args = argv();
program = args{1};
table = jsondecode(fileread(args{2}));
failures = {};

function ok = close_to(a, b, tolerance)
  a = a(:); b = b(:);
  ok = numel(a) == numel(b) && all(abs(a - b) <= tolerance * max(1, abs(b)));
end

function ok = same_set(a, b, tolerance)
  ok = numel(a) == numel(b);
  left = b(:);
  for k = 1:numel(a)
    if ~ok, return; end
    [d, i] = min(abs(a(k) - left) ./ max(1, abs(left)));
    ok = d <= tolerance;
    left(i) = [];
  end
end

function z = to_complex(pairs)
  if isempty(pairs), z = zeros(0, 1); else z = pairs(:, 1) + 1i * pairs(:, 2); end
end

request = struct('systems', {{}}, 'rosenbrock', table.rosenbrock);
for k = 1:numel(table.systems)
  s = table.systems(k);
  request.systems{k} = struct('num', s.num, 'den', s.den, 'ts', s.ts, 'delay', s.delay, ...
                              'frequencies', table.frequencies, 'step', table.step);
end
% Vectors of one element must stay JSON arrays.
text = jsonencode(request);
for k = 1:numel(table.systems)
  s = table.systems(k);
  if numel(s.num) == 1, text = strrep(text, sprintf('"num":%s,', num2str(s.num, 17)), sprintf('"num":[%s],', num2str(s.num, 17))); end
  if numel(s.den) == 1, text = strrep(text, sprintf('"den":%s,', num2str(s.den, 17)), sprintf('"den":[%s],', num2str(s.den, 17))); end
end
file = [tempname() '.json'];
fid = fopen(file, 'w'); fputs(fid, text); fclose(fid);
[status, output] = system(sprintf('"%s" < "%s"', program, file));
delete(file);
if status ~= 0
  error('control-probe failed: %s', output);
end
out = jsondecode(output);

w = table.frequencies(:);
for k = 1:numel(table.systems)
  s = table.systems(k);
  got = out.systems(k);
  if iscell(got), got = got{1}; end
  name = s.name;
  if s.ts == 0, sys = tf(s.num(:)', s.den(:)'); else sys = tf(s.num(:)', s.den(:)', s.ts); end

  % Frequency response, the delay as its exact term.
  h = squeeze(freqresp(sys, w));
  if s.ts == 0, h = h .* exp(-1i * w * s.delay); else h = h .* exp(-1i * w * s.ts * s.delay); end
  if ~close_to(to_complex(got.freqresp), h, 1e-12), failures{end+1} = [name ': freqresp']; end
  if ~close_to(got.bode.magnitude, abs(h), 1e-12), failures{end+1} = [name ': bode magnitude']; end
  if ~close_to(got.bode.phase, angle(h), 1e-12), failures{end+1} = [name ': bode phase']; end

  % The realisation is the input system again.
  A = got.A; B = got.B; C = got.C; D = got.D;
  if isempty(A), A = zeros(0); B = zeros(0, 1); C = zeros(1, 0); end
  [rn, rd] = tfdata(tf(ss(A, B, C, D)), 'v');
  den = s.den(:)' / s.den(1); num = s.num(:)' / s.den(1);
  num = [zeros(1, numel(den) - numel(num)) num];
  rn = [zeros(1, numel(den) - numel(rn)) rn];
  if ~(close_to(rd, den, 1e-10) && close_to(rn, num, 1e-10)), failures{end+1} = [name ': tf(ss(...))']; end

  % Zeros, poles and gain.
  [z, p, g] = tf2zp(s.num(:)', s.den(:)');
  if ~same_set(to_complex(got.zpk.zeros), z, 1e-10), failures{end+1} = [name ': zeros']; end
  if ~same_set(to_complex(got.zpk.poles), p, 1e-10), failures{end+1} = [name ': poles']; end
  if ~close_to(got.zpk.gain, g, 1e-10), failures{end+1} = [name ': gain']; end

  % Step response of the delay-free continuous system, biproper ones included.
  t = got.step.t(:);
  if numel(s.den) == 1
    y = s.num(1) / s.den(1) * ones(size(t));  % a static gain answers at once
  else
    y = lsim(tf(s.num(:)', s.den(:)'), ones(size(t)), t);
  end
  if ~close_to(got.step.y, y, 1e-6), failures{end+1} = [name ': step']; end

  % Margins of delay-free continuous loops with one crossover of each kind.
  if s.ts == 0 && s.delay == 0 && numel(got.allmargins.gm) <= 1 && numel(got.allmargins.pm) <= 1
    [gm, pm, wcg, wcp] = margin(sys);
    m = got.margin;
    if ~isempty(got.allmargins.gm)
      if ~(close_to(m.gm, gm, 1e-8) && close_to(m.gmf, wcg, 1e-8)), failures{end+1} = [name ': gain margin']; end
    end
    if ~isempty(got.allmargins.pm)
      if ~(close_to(m.pm, pm, 1e-8) && close_to(m.pmf, wcp, 1e-8)), failures{end+1} = [name ': phase margin']; end
    end
  end
end

% The simplex reaches the minimum fminsearch finds.
rosenbrock = @(x) 100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2;
best = fminsearch(rosenbrock, table.rosenbrock(:)', optimset('TolX', 1e-10, 'TolFun', 1e-12, 'MaxFunEvals', 1e5, 'MaxIter', 1e5));
if ~close_to(out.rosenbrock, best, 1e-4), failures{end+1} = 'rosenbrock'; end

if isempty(failures)
  disp('PEER CHECK OK (octave)');
else
  for k = 1:numel(failures), printf('FAILED: %s\n', failures{k}); end
  exit(1);
end
