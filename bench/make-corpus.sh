#!/usr/bin/env bash
# Makes the image corpus that bench/compare and batch_bench read, run by hand:
#
#   bench/make-corpus.sh DIR
#
#   DIR/photos/        24 real JPEG photographs of 4 to 20 megapixels, byte for
#                      byte as Debian ships them (the benchmark folder)
#   DIR/mixed/         PNG (alpha, 16-bit, palette, tRNS, interlaced), GIF
#                      (animated and still), WebP (lossy as shipped; lossless
#                      and alpha ones made here with cwebp) and a greyscale JPEG
#   DIR/MANIFEST.txt   one line a file: name, bytes, pixels, frames,
#                      package=version, path in the package, how it was made,
#                      sha256
#
# Nothing is installed: the 11 packages (about 570 MB) are fetched with
# `apt-get download` into a temporary folder and unpacked there with
# `dpkg -x`; a run takes a few minutes. Run `apt-get update` once first on a
# fresh machine.
#
# Every file's sha256 is compared with the one in the list below: the bytes
# Debian 12 shipped (and its cwebp wrote) when the list was made. A difference
# is a warning, not a failure: Debian may have updated a package, or another
# cwebp may write other bytes; the manifest then says which version was used.
#
# Needs: apt-get, dpkg, sha256sum and cwebp (package webp); identify
# (package imagemagick) only for the pixel sizes and frame counts.
# Environment: TMPDIR, where the packages are unpacked (default /tmp).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: bench/make-corpus.sh DIR" >&2; exit 2; }
out=$1

# name | package | path inside the package | sha256 | cwebp options (none: a plain copy)
files='
photos/Kleiber.jpg|lomiri-wallpapers-20.04|usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg|6572410c09f4492c74ccadde133565a14c0161617d5917d4c820c66d65a44ba7|
photos/seeding.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg|a5634d1ab5e41a3568e92d4a894a500c92b891f9ff734e50bd224d6e185a605f|
photos/Dragonfly.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/Dragonfly_by_Bolly.jpg|af5af17841009732def24b09bb1e669a1b09d2b4bdeee7812c371101c30d2bb3|
photos/digikam-lake.jpg|digikam-data|usr/share/digikam/about/images/body-background.jpg|c7be31659ad55ee2b88bc5d0651ce7925829a34ca843e620b6d23c6303e36860|
photos/sunset.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg|474dab6a4b9f94dc76c29dfe30e9f5db4af0fd2e33fe5d695f8152b371efca18|
photos/Bridge.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg|bd86b081f9975e2b83527f71e49b9271a8ab40885428395969d9f7d834d7f050|
photos/Wine-portrait.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg|d2e96e6d4da40dd804b3d0ce295e94de04a2d7d9b6785d42cd9d92ba58bced74|
photos/picosdeeuropa.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg|414d0072b2f6f2c555deafeaef6e45c4fed6fa9ad26eba6560ca8803959cf97a|
photos/life.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg|4c119350ead80201fe256850c3d316309ddfb4bdf10b235ce982dcde0c667c05|
photos/aitzgorri.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg|66268e7b48f8854d36a28765fac6e23ec1aee251daa6da1f64715f201020ad36|
photos/friends-portrait.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg|cc40e313c74e421edffe3403def413c16878ce14661cce7ec5915baeab35538d|
photos/analogpattern.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg|15372488a192b2be2eafc67bd3ed31cbfca19abe3929e925607fcbc9cb4d4202|
photos/greentock.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg|e7b20e2db9dcd6e2b278ca55873c2110b35d89cd38b04d0b18728726888e6889|
photos/free.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/free_by_Peter_Nerlich.jpg|85a5453c2fed514c75973016f3d862aca62eb7ca087618822469274ac1092373|
photos/Wood.jpg|mate-backgrounds|usr/share/backgrounds/mate/nature/Wood.jpg|19c78500ac00a622e19907ab9cc7d06d46fe08c4a6142759a84195696150ec07|
photos/Picture_0B.jpg|lomiri-wallpapers-16.04|usr/share/backgrounds/Picture_0B_by_freespace.jpg|c8c0ab18e48d9e0419fe42881112137f3afafc27dfddc29ec3a6d54c56d225ad|
photos/Path.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/Path/contents/images/2560x1600.jpg|7477457d7f17b736259f1b021864778ad4ba802cf3214e6728181ff29126bba8|
photos/OneStandsOut.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg|cb507baf1dafdcae362264f3aba9483ed4be5f6c9fdd770f0ec0920c6d9e80fd|
photos/TwoWings.jpg|mate-backgrounds|usr/share/backgrounds/mate/nature/TwoWings.jpg|665e5abf8a5399070a91a9a8e455fe071e5b61697ff78fdeda4e9843ef545aeb|
photos/ColorfulCups.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg|6e0f3a72feb5a4a9fec191b77e34874c3c69e2d93040deb3f07773e73385023d|
photos/EveningGlow.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg|586682dcb362b9f620068f10138f87d0d3649939aef238adc5807cb951976a7a|
photos/FallenLeaf.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg|95603a6560c7e8d50e0e03b3f4adbe39c5258c72528e74e4ecaea1daf4e499de|
photos/BytheWater.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg|c272434ef39f2abf1ed48a15a8910088020f3165329a5092f3940ec9464bc05f|
photos/LadyBird.jpg|mate-backgrounds|usr/share/backgrounds/mate/nature/LadyBird.jpg|e35a9a4126ef969c90b29c038058c5a575a20eadd84106a37bf1fa9931e7b61d|
mixed/emerald-logo-rgba.png|desktop-base|usr/share/plymouth/themes/emerald/logo+emerald.png|07328a15a7f5f7b279970dbbdcb24702a521952a07d6331fa204ddfa8ed63181|
mixed/mars-panorama-rgba.png|stellarium-data|usr/share/stellarium/landscapes/mars/mars.png|c9f2fece30a6839dbb7ff15b4224940646539d41e5487a61b778dda0f6751f5a|
mixed/Patak-5120-rgba.png|plasma-workspace-wallpapers|usr/share/wallpapers/Patak/contents/images/5120x2880.png|e8f6167bafea78c54e2b736c448ce22809cc0bd085fb3a371d71546e956e7391|
mixed/Stripes-gray-alpha.png|mate-backgrounds|usr/share/backgrounds/mate/desktop/Stripes.png|5038a2983979324e1c81e3721b60b975753bf6af8daea7e5cfbd5a0e13e65bdf|
mixed/sedna-rgba16.png|stellarium-data|usr/share/stellarium/textures/sedna.png|38958c0c823cfd2e9db2c4d7f40905758730b9c574f4d4e20fd75ffa13f48448|
mixed/uranus-rgb16.png|stellarium-data|usr/share/stellarium/textures/uranus.png|296bfb7e726aacee36b0b7e3b102f14f0d618eb9181489fae4fb88ec454d4d5f|
mixed/julia-set-rgb16.png|imagemagick-6-doc|usr/share/doc/imagemagick-6-common/html/images/julia-set.png|f0f522f786bae25dc02bafe59146421731d4294ed9f539ff639066a31a646fea|
mixed/glass-1x400-gray16.png|stellarium-data|usr/share/stellarium/webroot/external/images/ui-bg_glass_100_f8f8f8_1x400.png|c62cf3e366386444ffdc8473e7d72cd61ee36ada96fc3cf615bbfb14a28afe3a|
mixed/virgo-palette.png|stellarium-data|usr/share/stellarium/nebulae/default/virgo_cluster.png|0b986e573f09db9b4feba7afdf8b83a4a8ce40fbc1bfd4e590b671eca44e258c|
mixed/n7822-palette-trns.png|stellarium-data|usr/share/stellarium/nebulae/default/n7822.png|ddb591b68cc2c00ed4d25e986a5c15dbb58bd24cf3561d79dcc34666e6ae50e9|
mixed/houghlines-palette-interlaced.png|opencv-doc|usr/share/doc/opencv-doc/opencv4/html/houghlines4.png|6dad146066ccf30b87a094d86f00e06048312db123441968c544b4ddb87d6377|
mixed/pngtest-rgba-interlaced.png|libpng-dev|usr/share/doc/libpng-dev/examples/pngtest.png|fb8a668734c0d54932a039b4b83df340456dce10622314beae614e790f2f10bc|
mixed/tagfaces-anim.gif|digikam-data|usr/share/digikam/data/tagFacesImg.gif|8e0ad8a3fb0bca7fd4b7a514d0c7e45e00daf63a24d1618d55d91340fd58b6b3|
mixed/camshift-anim.gif|opencv-doc|usr/share/doc/opencv-doc/opencv4/html/camshift_face.gif|4f567e13b012b2f3c9abd0e3244e934342bf293af034ad2dea3f2c5fa94ce524|
mixed/convolution-anim.gif|opencv-doc|usr/share/doc/opencv-doc/opencv4/html/convolution-example-matrix.gif|5b71ed4daf511e53a4783fda96b1b953711f4902b219fbb782ecfbe3634fa719|
mixed/ajax-loader-anim-trns.gif|stellarium-data|usr/share/stellarium/webroot/images/ajax-loader.gif|1c527d1f1ec06d0a26f8a499bd255e42b6c3f99b198c2b8c34b6d0c774759ff6|
mixed/segm-static-large.gif|opencv-doc|usr/share/doc/opencv-doc/opencv4/html/segm.gif|63fea5fc008ec9f73e2c265251e0015d53c356d6d3d8040369e2fb11e02004f6|
mixed/smile-static-trns.gif|imagemagick-6-doc|usr/share/doc/imagemagick-6-common/html/images/smile.gif|f18291830c854f252c364c3f9e4c715d520c286d39284a59fb00f279ed86039f|
mixed/adwaita-l-lossy.webp|gnome-backgrounds|usr/share/backgrounds/gnome/adwaita-l.webp|e2a2f6b559e574b76f302e2e854321ee0acbbd8e1891fce95269781e248aa045|
mixed/wood-d-lossy.webp|gnome-backgrounds|usr/share/backgrounds/gnome/wood-d.webp|8cf3f7c0fbdf4376161d419169e23aa1f3a03367c4bb6e25d7e45428a8b9378f|
mixed/emerald-logo-lossless-alpha.webp|desktop-base|usr/share/plymouth/themes/emerald/logo+emerald.png|f245b14ff4281261894ce44a0978e3c8b18a267111cd1b03f8ff0a96b43153ed|-lossless -exact
mixed/mars-panorama-lossy-alpha.webp|stellarium-data|usr/share/stellarium/landscapes/mars/mars.png|8cf708d68cf93b2a7f158c14dc2184672e8e92f9cc63ce1e795ae1ddf1521e03|-q 80 -alpha_q 100
mixed/Path-lossless.webp|plasma-workspace-wallpapers|usr/share/wallpapers/Path/contents/images/2560x1600.jpg|0735c17355e14591170f5e46802fd2155319b8b9e4a87bc26b8952cdee9c18c2|-lossless
mixed/Grey-grayscale.jpg|plasma-workspace-wallpapers|usr/share/wallpapers/Grey/contents/images/2560x1600.jpg|88c31d8944b7e6935d1b9a296654c692f0772cb512491713eb30a972a604c0ed|
'

need() { command -v "$1" >/dev/null || { echo "make-corpus.sh: $1 is missing (apt-get install $2)" >&2; exit 1; }; }
need apt-get apt
need dpkg dpkg
need sha256sum coreutils
need cwebp webp
have_identify=0
command -v identify >/dev/null && have_identify=1

mkdir -p "$out/photos" "$out/mixed"
out=$(cd "$out" && pwd)
rm -f "$out/MANIFEST.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root"
# Run as root, apt-get downloads as the user _apt, which must be able to write
# the folder (else it warns and downloads as root).
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/debs"; fi

mapfile -t packages < <(printf '%s\n' "$files" | awk -F'|' 'NF { print $2 }' | sort -u)
echo "fetching ${#packages[@]} packages: ${packages[*]}" >&2
if ! (cd "$work/debs" && apt-get download -q "${packages[@]}" >/dev/null); then
  echo "make-corpus.sh: apt-get download failed (run apt-get update first?)" >&2
  exit 1
fi
declare -A deb version
for p in "${packages[@]}"; do
  debs=("$work/debs/${p}_"*.deb)
  deb[$p]=${debs[0]}
  version[$p]=$(dpkg-deb -f "${deb[$p]}" Version)
  dpkg -x "${deb[$p]}" "$work/root/$p"
done

# Written aside and moved in at the end, so a failed run leaves no manifest
# that describes files it did not make.
manifest=$work/MANIFEST.txt
printf 'file\tbytes\tpixels\tframes\tpackage=version\tpath_in_package\tnote\tsha256\n' > "$manifest"
count=0 differ=0
while IFS='|' read -r name pkg path want opts; do
  [ -n "$name" ] || continue
  src=$work/root/$pkg/$path
  dest=$out/$name
  if [ -n "$opts" ]; then
    read -ra cwebp_opts <<< "$opts"
    cwebp -quiet "${cwebp_opts[@]}" "$src" -o "$dest"
    note="converted: cwebp $opts"
  else
    cp "$src" "$dest"
    note=copy
  fi
  pixels='?' frames='?'
  if [ $have_identify -eq 1 ]; then
    pixels=$(identify -format '%wx%h\n' "${dest}[0]" 2>/dev/null | head -n 1)
    frames=$(identify "$dest" 2>/dev/null | wc -l)
  fi
  sum=$(sha256sum "$dest" | cut -d' ' -f1)
  if [ "$sum" != "$want" ]; then
    echo "warning: $name differs from the reference corpus (${pkg}=${version[$pkg]})" >&2
    differ=$((differ + 1))
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(stat -c %s "$dest")" "$pixels" "$frames" \
    "$pkg=${version[$pkg]}" "/$path" "$note" "$sum" >> "$manifest"
  count=$((count + 1))
done <<< "$files"
mv "$manifest" "$out/MANIFEST.txt"

# The benchmarks read whole folders: a stray file changes what they measure.
extra=$(find "$out/photos" "$out/mixed" -type f | sed "s|^$out/||" | sort |
        comm -23 - <(printf '%s\n' "$files" | awk -F'|' 'NF { print $1 }' | sort))
[ -z "$extra" ] || printf 'warning: not from this script, still in %s: %s\n' "$out" "$(paste -sd ' ' <<< "$extra")" >&2

echo "wrote $count files and MANIFEST.txt to $out" >&2
if [ $differ -eq 0 ]; then
  echo "every sha256 matches the reference corpus" >&2
else
  echo "warning: $differ of $count files differ from the reference corpus" >&2
fi
