export default {
  plugins: {
    // Inlines animate.css so that the documents link a single style sheet.
    'postcss-import': {},
    tailwindcss: {},
  },
};
