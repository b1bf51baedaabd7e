// How the page writes numbers and names. Times show to a thousandth of a minute; the record and the exports
// keep full precision.
export const formatMinutes = (x) => (x === null || x === undefined ? '–' : `${x.toFixed(3)} min`);

export const formatIntensity = (y) =>
  y === null || y === undefined
    ? '–'
    : Math.abs(y) >= 1e5
      ? y.toExponential(3)
      : y.toLocaleString(undefined, { maximumFractionDigits: 2 });

export const axisIntensity = (v) => (Math.abs(v) >= 1e5 ? v.toExponential(1) : v.toLocaleString());

export const shortMinutes = (x) => String(Number(x.toFixed(3)));

export function baseName(path) {
  return path.split('/').pop();
}

export function folderName(path) {
  const parts = path.split('/');
  parts.pop();
  return parts.join('/') || '/';
}

export const $ = (selector) => document.querySelector(selector);

export function element(tag, props = {}, ...children) {
  const made = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') made.className = value;
    else if (key === 'dataset') Object.assign(made.dataset, value);
    else if (key.startsWith('aria-') || key === 'role') made.setAttribute(key, value);
    else made[key] = value;
  }
  made.append(...children);
  return made;
}
