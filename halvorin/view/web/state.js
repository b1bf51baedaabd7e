// What the page holds between the host's answers: the last workspace, and the user's view of it (zoom,
// hidden traces), kept by pane so that a new version of the workspace keeps them.
export const view = {
  workspace: null,
  version: -1,
  files: [],
  currentFile: null,
  xicFiles: new Set(), // the files Ctrl-clicked in the list for the XIC bar
  info: null,
  wasRunning: false,
  eventId: 0, // the host's events up to this one are in what the page shows
  lastErrorShown: null,
  formats: [],
  style: null, // the host's palette and label rules, as the PNG and SVG use them
};

// Pane key -> [min, max] the user zoomed to, and the steps before it (Backspace goes back one).
export const zooms = new Map();
// Pane key -> the intensity axis the user chose for it: 'linear', 'log' or 'normalised'.
export const intensityAxes = new Map();
// Pane keys of the XIC panes the user stacked per file.
export const stackedPanes = new Set();
// Pane keys of the panes whose time zoom the user linked: it is shared with linked panes of the same files.
export const linkedPanes = new Set();
// Pane key -> Set of hidden series indexes.
export const hiddenSeries = new Map();
