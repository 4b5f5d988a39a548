# The orvel program as an OCI image, for Kubernetes, a cloud batch service or any container
# runtime: built from this source tree on Debian 12, and run from an image that holds only the
# runtime libraries, as an unprivileged user, with orvel as the entry point. From the top of the
# tree:   podman build -t orvel .     (or: docker build -f Containerfile -t orvel .)
# Then, in a folder of yours (rootless podman: your user is the image's 10001 inside):
#         podman run --rm --userns=keep-id:uid=10001,gid=10001 -v "$PWD:/data" orvel render song.flac -o song.mp4
# See docs/cluster.md.
FROM docker.io/library/debian:12 AS build
# The build's packages are the [demo] section of scripts/apt-packages.txt, installed by scripts/deps.
COPY scripts/ /src/scripts/
RUN apt-get update && /src/scripts/deps demo && rm -rf /var/lib/apt/lists/*
COPY . /src
RUN cd /src && cmake --preset linux-x64 -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCH=OFF \
    && cmake --build --preset linux-x64 -j "$(nproc)" --target orvel-host orvel

FROM docker.io/library/debian:12
# What orvel and orvel.so load (FFmpeg's libraries, SDL2, libpulse, fontconfig and FreeType),
# the titles' font, and the certificates that https:// inputs are checked against.
RUN apt-get update && apt-get install -y --no-install-recommends \
        libavformat59 libavcodec59 libavfilter8 libswresample4 libswscale6 libavutil57 \
        libsdl2-2.0-0 libpulse0 libfontconfig1 libfreetype6 fonts-dejavu-core ca-certificates \
    && rm -rf /var/lib/apt/lists/*
COPY --from=build /src/build/linux-x64/orvel /src/build/linux-x64/orvel.so /opt/orvel/
# The user and its group are one pair, 10001:10001, as the Kubernetes Job and podman's keep-id
# name them; its home (where fontconfig keeps its cache) is its own, not the shared /data.
RUN ln -s /opt/orvel/orvel /usr/local/bin/orvel \
    && groupadd --gid 10001 orvel \
    && useradd --uid 10001 --gid 10001 --home-dir /home/orvel --create-home \
        --shell /usr/sbin/nologin orvel \
    && mkdir /data && chown 10001:10001 /data
USER 10001:10001
ENV HOME=/home/orvel
WORKDIR /data
ENTRYPOINT ["orvel"]
CMD ["--help"]
