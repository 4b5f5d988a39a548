# Reads the bursts (from the burst program) and the probe log; prints, for each burst, the time
# from its reaching the sink to the present of the first picture at least three times as bright
# as the one before the burst.
FILENAME == ARGV[1] { burst[++n] = $2; next }
$1 == "picture" { t[++m] = $2; sum[m] = $3; kind[m] = "p"; next }
$1 == "present" { t[++m] = $2; kind[m] = "r" }
END {
    for (k = 1; k <= n; ++k) {
        base = -1; found = 0
        for (i = 1; i <= m; ++i) {
            if (kind[i] == "p" && t[i] <= burst[k]) base = sum[i]
            if (kind[i] == "p" && t[i] > burst[k] && !found && sum[i] > 3 * base + 1000) found = i
            if (found && kind[i] == "r" && i > found) {
                printf "burst %d: %.1f ms to the picture that shows it\n", k, (t[i] - burst[k]) * 1000
                break
            }
        }
    }
}
