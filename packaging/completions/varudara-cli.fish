# fish completion for varudara-cli

set -l commands config folders rebuild search show skipped stats stop terms update watch

function __varudara_cli_home
    # The --home of the command line being completed, to list its folders.
    set -l tokens (commandline -opc)
    set -l i (contains -i -- --home $tokens)
    and set -q tokens[(math $i + 1)]
    and echo --home $tokens[(math $i + 1)]
end

function __varudara_cli_indexed_folders
    varudara-cli (__varudara_cli_home | string split ' ') folders 2>/dev/null
end

complete -c varudara-cli -f
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -l home -r -xa '(__fish_complete_directories)' -d 'Data folder (settings, logs, index)'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -l log -d 'Write the diagnostic log'
complete -c varudara-cli -l help -s h -d 'Describe the commands or the command'

complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a config -d 'Print the settings'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a folders -d 'List, add or remove the indexed folders'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a rebuild -d 'Index everything again'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a search -d 'Search the index'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a show -d "Print a document's record and text"
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a skipped -d 'List what is left out or indexed by name only'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a stats -d 'Show the index header, counts and files'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a stop -d 'End the running instance'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a terms -d 'Show the term codes of words'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a update -d 'Index new and changed data'
complete -c varudara-cli -n "not __fish_seen_subcommand_from $commands" -a watch -d 'Keep the index current in real time'

# folders add DIR... | folders remove FOLDER...
complete -c varudara-cli -n "__fish_seen_subcommand_from folders; and not __fish_seen_subcommand_from add remove" -a add -d 'Add folders to the index'
complete -c varudara-cli -n "__fish_seen_subcommand_from folders; and not __fish_seen_subcommand_from add remove" -a remove -d 'Remove indexed folders'
complete -c varudara-cli -n "__fish_seen_subcommand_from folders; and __fish_seen_subcommand_from add" -xa '(__fish_complete_directories)'
complete -c varudara-cli -n "__fish_seen_subcommand_from folders; and __fish_seen_subcommand_from remove" -xa '(__varudara_cli_indexed_folders)'

# search
set -l s "__fish_seen_subcommand_from search"
complete -c varudara-cli -n $s -l category -x -a '1\tdocuments 2\tmail 3\tmusic 4\tvideo 5\tpictures 6\tfavorites 7\thistory 8\tcontacts 9\t"archive members"' -d 'One category'
complete -c varudara-cli -n $s -l name -x -d 'File name words'
complete -c varudara-cli -n $s -l folder -xa '(__fish_complete_directories)' -d 'In the folder or its subfolders'
complete -c varudara-cli -n $s -l in-folder -xa '(__fish_complete_directories)' -d 'Directly in the folder'
complete -c varudara-cli -n $s -l size -x -a '1\t"up to 10 KB" 2\t"up to 50 KB" 3\t"up to 100 KB" 4\t"up to 500 KB" 5\t"up to 1 MB" 6\tmore' -d 'Size class'
complete -c varudara-cli -n $s -l format -x -d 'Document format id'
complete -c varudara-cli -n $s -l from -x -d 'From the date (YYYY-MM-DD)'
complete -c varudara-cli -n $s -l to -x -d 'Up to the date (YYYY-MM-DD)'
complete -c varudara-cli -n $s -l subject -x -d 'Mail subject'
complete -c varudara-cli -n $s -l sender -x -d 'Mail sender'
complete -c varudara-cli -n $s -l recipient -x -d 'Mail recipient'
complete -c varudara-cli -n $s -l importance -x -a 'high normal low' -d 'Mail importance'
complete -c varudara-cli -n $s -l artist -x -d 'Music artist'
complete -c varudara-cli -n $s -l album -x -d 'Music album'
complete -c varudara-cli -n $s -l genre -x -d 'Music genre'
complete -c varudara-cli -n $s -l title -x -d 'Music title'
complete -c varudara-cli -n $s -l contact-name -x -d 'Contact name'
complete -c varudara-cli -n $s -l company -x -d 'Contact company'
complete -c varudara-cli -n $s -l sort -x -a 'weight date' -d 'Order of the results'
complete -c varudara-cli -n $s -l limit -x -d 'Rows to print (0 = all)'
complete -c varudara-cli -n $s -l citations -d 'Print the matching text'
complete -c varudara-cli -n $s -l json -d 'One JSON object per line'

# show, stats, terms
complete -c varudara-cli -n "__fish_seen_subcommand_from show skipped stats" -l json -d 'Print JSON'
complete -c varudara-cli -n "__fish_seen_subcommand_from skipped" -l retry -d 'Read the listed files again'
complete -c varudara-cli -n "__fish_seen_subcommand_from skipped; and contains -- --retry (commandline -opc)" -F
complete -c varudara-cli -n "__fish_seen_subcommand_from terms" -l kind -x -a '(seq 0 18)' -d 'Criterion kind'
