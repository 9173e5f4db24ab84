package dev.velmorrow.quilora.standin;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Generates small but complete maps (archive, song hash, catalogue record) for local use. */
public final class DemoMaps {
    private static final String[] TITLES = {"Neon Tide", "Полночный экспресс", "Glass Orbit",
        "Северное сияние", "Pulse Runner", "Тихий шторм", "Static Bloom", "Звёздная пыль",
        "Copper Sky", "Ветер перемен", "Echo Chamber", "Огни города"};
    private static final String[] ARTISTS = {"Kite Assembly", "Мира Волкова", "The Low Hums",
        "Сергей Ланской", "Orbit Nine", "Группа Рассвет"};
    private static final String[] DIFFICULTIES = {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"};

    private DemoMaps() {}

    /** One generated map. */
    public static final class Map {
        public final JSONObject record;
        public final byte[] archive;

        Map(JSONObject record, byte[] archive) {
            this.record = record;
            this.archive = archive;
        }
    }

    /** Adds {@code count} generated maps to the catalogue and their archives to the server. */
    public static void fill(StandIn standIn, int count) throws Exception {
        for (Map map : make(count)) {
            standIn.catalogue.add(map.record);
            synchronized (standIn.archives) {
                Reply reply = Reply.bytes(200, map.archive);
                reply.headers.put("Content-Type", "application/zip");
                standIn.archives.put(map.record.getString("downloadUrl"), reply);
            }
        }
    }

    public static List<Map> make(int count) throws Exception {
        List<Map> maps = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            String title = TITLES[i % TITLES.length]
                + (i >= TITLES.length ? " " + (i / TITLES.length + 1) : "");
            String artist = ARTISTS[i % ARTISTS.length];
            // Every seventh map has no difficulties at all; the others have one to five.
            int levels = i % 7 == 6 ? 0 : 1 + i % DIFFICULTIES.length;
            maps.add(make(1000 + i, title, artist, levels));
        }
        return maps;
    }

    static Map make(int id, String title, String artist, int levels)
        throws IOException, JSONException, NoSuchAlgorithmException {
        JSONArray beatmaps = new JSONArray();
        JSONArray difficulties = new JSONArray();
        List<byte[]> dats = new ArrayList<>();
        for (int d = 0; d < levels; d++) {
            String name = DIFFICULTIES[d];
            beatmaps.put(
                new JSONObject().put("_difficulty", name).put("_beatmapFilename", name + ".dat"));
            difficulties.put(new JSONObject().put("name", name));
            dats.add(new JSONObject()
                         .put("_version", "2.0.0")
                         .put("_notes", new JSONArray())
                         .put("_seed", id * 10 + d)
                         .toString()
                         .getBytes(StandardCharsets.UTF_8));
        }
        JSONObject info = new JSONObject()
                              .put("_version", "2.0.0")
                              .put("_songName", title)
                              .put("_songAuthorName", artist)
                              .put("_songFilename", "song.egg")
                              .put("_coverImageFilename", "cover.jpg")
                              .put("_difficultyBeatmapSets",
                                  levels == 0 ? new JSONArray()
                                              : new JSONArray().put(
                                                  new JSONObject()
                                                      .put("_beatmapCharacteristicName", "Standard")
                                                      .put("_difficultyBeatmaps", beatmaps)));
        byte[] infoBytes = info.toString(2).getBytes(StandardCharsets.UTF_8);
        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        sha1.update(infoBytes);
        for (byte[] dat : dats) {
            sha1.update(dat);
        }
        StringBuilder hash = new StringBuilder();
        for (byte b : sha1.digest()) {
            hash.append(String.format("%02x", b));
        }
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(bytes)) {
            put(zip, "Info.dat", infoBytes);
            for (int d = 0; d < levels; d++) {
                put(zip, DIFFICULTIES[d] + ".dat", dats.get(d));
            }
            byte[] song = new byte[4096 + id % 512];
            for (int k = 0; k < song.length; k++) {
                song[k] = (byte) (k * 31 + id);
            }
            put(zip, "song.egg", song);
            put(zip, "cover.jpg", ("cover of " + title).getBytes(StandardCharsets.UTF_8));
        }
        JSONObject record = new JSONObject()
                                .put("id", id)
                                .put("title", title)
                                .put("artist", artist)
                                .put("hash", hash.toString())
                                .put("downloadUrl", "/files/" + hash + ".zip")
                                .put("difficulties", difficulties);
        return new Map(record, bytes.toByteArray());
    }

    private static void put(ZipOutputStream zip, String name, byte[] data) throws IOException {
        zip.putNextEntry(new ZipEntry(name));
        zip.write(data);
        zip.closeEntry();
    }
}
