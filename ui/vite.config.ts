import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Relative asset addresses, so the page works under whatever scheme and host the shell serves it from.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves every file itself; nothing may be inlined into the page as a data address.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
