package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.DemoMaps;
import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashSet;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The stand-in's generated catalogue holds maps that the real installer accepts. */
class DemoMapsTest {
    @TempDir Path temp;

    @Test
    void everyGeneratedMapInstallsUnderItsOwnHash() throws Exception {
        Path songs = temp.resolve("CustomLevels");
        Set<String> hashes = new HashSet<>();
        boolean cyrillic = false;
        boolean bare = false;
        for (DemoMaps.Map map : DemoMaps.make(36)) {
            String hash = map.record.getString("hash");
            assertTrue(hashes.add(hash), "hashes are unique");
            MapArchive.install(songs, new ByteArrayInputStream(map.archive), hash);
            assertEquals(hash, MapArchive.songHash(songs.resolve("Quilora-" + hash)));
            cyrillic |= map.record.getString("title").matches(".*[А-я].*");
            bare |= map.record.getJSONArray("difficulties").length() == 0;
        }
        try (var listing = Files.list(songs)) {
            assertEquals(36, listing.count());
        }
        assertTrue(cyrillic && bare, "Cyrillic titles and maps without difficulties are present");
    }
}
