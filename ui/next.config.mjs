/** @type {import('next').NextConfig} */
const nextConfig = {
  // The pages are packed into the executable and served from a local origin:
  // no server, no image optimiser, nothing fetched at build time.
  output: 'export',
  images: { unoptimized: true },
  reactStrictMode: false,
  poweredByHeader: false,
  eslint: { ignoreDuringBuilds: true },
};

export default nextConfig;
