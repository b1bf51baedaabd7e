// The status bar's message.
import { $ } from './format.js';

export function setStatus(text) {
  $('#status').textContent = text;
}
