// The lint of the viewer's page (ES modules in the browser, with uPlot as a global) and of its browser
// tests and benchmarks (Node).
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['halvorin/view/web/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser, uPlot: 'readonly' } },
  },
  {
    files: ['tests/view/**/*.mjs', 'bench/view/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  { rules: { 'no-unused-vars': ['error', { args: 'none' }] } },
];
